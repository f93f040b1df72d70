#!/bin/sh
# Starts the program from its own folder, found relative to this file, so that
# an unpacked copy of the tree runs from wherever it was put. The program reads
# its settings files beside its executable (/opt/kwentra when installed).
here=$(dirname "$(readlink -f "$0")")
exec "$here/../../opt/kwentra/kwupload" "$@"
