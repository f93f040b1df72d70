// Lists an archive the way a streaming reader sees it (java.util.zip's
// ZipInputStream, which reads local headers in order and never the central
// directory): one line per entry, "name<TAB>size<TAB>crc32 in hex". Exits
// with 1 and the reader's complaint when it refuses the archive.
// Run with: java ZipStreamEntries.java archive.zip
import java.io.BufferedInputStream;
import java.io.FileInputStream;
import java.nio.charset.StandardCharsets;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

public class ZipStreamEntries {
    public static void main(String[] args) throws Exception {
        StringBuilder out = new StringBuilder();
        try (ZipInputStream in = new ZipInputStream(new BufferedInputStream(new FileInputStream(args[0])),
                                                    StandardCharsets.UTF_8)) {
            byte[] buffer = new byte[65536];
            for (ZipEntry e = in.getNextEntry(); e != null; e = in.getNextEntry()) {
                CRC32 crc = new CRC32();
                long size = 0;
                for (int n; (n = in.read(buffer)) > 0; size += n) crc.update(buffer, 0, n);
                out.append(e.getName()).append('\t').append(size).append('\t')
                   .append(String.format("%08x", crc.getValue())).append('\n');
            }
        } catch (Exception e) {
            System.out.print(out);
            System.out.println("refused: " + e);
            System.exit(1);
        }
        System.out.write(out.toString().getBytes(StandardCharsets.UTF_8));
        System.out.flush();
    }
}
