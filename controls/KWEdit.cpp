#include "controls/KWEdit.h"
