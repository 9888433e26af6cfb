/* A C99 host linked against both receiver libraries. Both export print_buff (libnorva prints
 * the words unsigned, libnorva_sdr signed); the host names the version of each one it calls, and
 * each call must print in its own library's format. */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "norva.h"
#include "norva_sdr.h"

/* The two print_buff functions by version: the assembler turns each reference into a reference
 * to that version, which the link binds to the library defining it. */
void classic_print_buff(void* buf, int length);
void kestrel_print_buff(void* buf, int length);
__asm__(".symver classic_print_buff, print_buff@LIBNORVA_2");
__asm__(".symver kestrel_print_buff, print_buff@LIBNORVA_SDR_3");

/* Runs print(words) with standard output going to a file, and reads back what was printed. */
static int printed_by(void (*print)(void*, int), char* text, size_t size) {
  uint8_t words[4] = {0xFF, 0xFF, 0x01, 0x80};
  FILE* file = tmpfile();
  int saved;
  size_t n;
  if (file == NULL) return 0;
  fflush(stdout);
  saved = dup(1);
  dup2(fileno(file), 1);
  print(words, (int)sizeof words);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  rewind(file);
  n = fread(text, 1, size - 1, file);
  text[n] = '\0';
  fclose(file);
  return 1;
}

int main(void) {
  static const char classic[] = "1111111111111111  65535  1000000000000001  32769 \r\n";
  static const char kestrel[] = "1111111111111111     -1  1000000000000001 -32767 \r\n";
  char text[256];
  int failures = 0;

  if (!printed_by(classic_print_buff, text, sizeof text) || strcmp(text, classic) != 0) {
    printf("FAILED: print_buff@LIBNORVA_2 printed \"%s\"\n", text);
    ++failures;
  }
  if (!printed_by(kestrel_print_buff, text, sizeof text) || strcmp(text, kestrel) != 0) {
    printf("FAILED: print_buff@LIBNORVA_SDR_3 printed \"%s\"\n", text);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
