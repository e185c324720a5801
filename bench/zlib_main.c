/* make bench: a small program linked with the members of zlib's archive,
   a real library's objects for lab explain to explain. */
#include <stdio.h>
#include <string.h>
#include <zlib.h>

int main(void)
{
    const char *text = "hello hello hello hello zlib zlib zlib";
    unsigned char packed[256], back[256];
    uLongf n = sizeof packed, m = sizeof back;
    if (compress(packed, &n, (const Bytef *)text, strlen(text) + 1) != Z_OK)
        return 1;
    if (uncompress(back, &m, packed, n) != Z_OK)
        return 1;
    printf("%s %lu %lx\n", back, (unsigned long)n, crc32(0, (const Bytef *)text, strlen(text)));
    return 0;
}
