/* The child program of the Windows tests, the counterpart of test_child.c on
 * POSIX hosts. Everything it reports goes straight to its standard handles
 * with WriteFile, bytes as they are (the C run-time's text mode would turn
 * "\n" into "\r\n" and stop reading at a Ctrl-Z). Text it reports that must
 * be compared byte for byte (arguments, environment entries, the command
 * line) is written as the hexadecimal digits of its UTF-8 bytes.
 *
 * Actions, when its first argument is one of the words below (or "--"): it
 * carries them out in order.
 *   argv         prints "<i>:<hex>\n" for each argument (its own name, i = 0,
 *                included) as CommandLineToArgvW reads its command line; ends
 *                with status 100 when the C run-time's arguments (wmain's)
 *                differ from those
 *   cmdline      prints its command line, "<hex>\n"
 *   env          prints "<hex>\n" for each entry of its environment block
 *   cwd          prints its working directory, "<hex>\n"
 *   handles      prints "<name> <kind>\n" for stdin, stdout and stderr, the kind
 *                being none (no handle), invalid, pipe, disk, char or unknown
 *   cat          copies standard input to standard output
 *   out <n>      writes n bytes of the test pattern to standard output
 *   err <n>      writes n bytes of the test pattern to standard error
 *   say <text>   writes text to standard output; saye <text> to standard error
 *   sleep <ms>   sleeps
 *   exit <n>     ends with exit code n (decimal, or hexadecimal after 0x: any
 *                32-bit code)
 *   raise <n>    ends by the unhandled exception of code n (RaiseException)
 *   fault        ends by an access violation (a write through a null pointer)
 *   --           ends the actions: the rest are plain arguments (for argv)
 * Without an exit action it ends with exit code 0. A failing action ends it
 * with exit code 100 and a line on standard error.
 *
 * As a wrapped tool (any other first argument, or none): its arguments belong
 * to the wrapper, so its environment drives it. It appends its arguments (as
 * CommandLineToArgvW reads them, one per line as "<length>:<UTF-8 bytes>")
 * and then its standard input to the file named by FAKE_TOOL_LOG, writes
 * FAKE_TOOL_STDOUT and FAKE_TOOL_STDERR to its standard output and error, and
 * ends with exit code FAKE_TOOL_EXIT (0 without it), or by the unhandled
 * exception FAKE_TOOL_RAISE when that is set: 0xc0000005 by a write through a
 * null pointer (a real access violation), any other code by RaiseException.
 *
 * Byte i of the test pattern is 'a' + i % 26, the same for every write. */
#include <windows.h>
/* After windows.h, whose definitions it needs. */
#include <shellapi.h>

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* --- output ---------------------------------------------------------------- */

static bool write_all(HANDLE to, const char* data, size_t length) {
  while (length > 0) {
    DWORD piece = length > 65536 ? 65536 : (DWORD)length, n = 0;
    if (!WriteFile(to, data, piece, &n, NULL) || n == 0) return false;
    data += n;
    length -= n;
  }
  return true;
}

static void say(HANDLE to, const char* text) { write_all(to, text, strlen(text)); }

/* UTF-16 to UTF-8; the caller frees the result. */
static char* utf8_of(const wchar_t* wide, int wide_length, int* length) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, NULL, 0, NULL, NULL);
  char* utf8 = malloc((size_t)n + 1);
  if (!utf8) ExitProcess(100);
  WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, utf8, n, NULL, NULL);
  utf8[n] = '\0';
  *length = n;
  return utf8;
}

/* prefix, then the UTF-8 bytes of `wide` in hexadecimal, then "\n". */
static void say_hex(HANDLE to, const char* prefix, const wchar_t* wide) {
  static const char digits[] = "0123456789abcdef";
  int length = 0;
  char* utf8 = utf8_of(wide, (int)wcslen(wide), &length);
  size_t size = strlen(prefix) + 2 * (size_t)length + 1;
  char* line = malloc(size + 1);
  if (!line) ExitProcess(100);
  strcpy(line, prefix);
  char* at = line + strlen(prefix);
  for (int i = 0; i < length; ++i) {
    *at++ = digits[(unsigned char)utf8[i] >> 4];
    *at++ = digits[(unsigned char)utf8[i] & 15];
  }
  *at++ = '\n';
  write_all(to, line, (size_t)(at - line));
  free(line);
  free(utf8);
}

static bool write_pattern(HANDLE to, unsigned long long count) {
  char block[26 * 2048];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = (char)('a' + i % 26);
  while (count > 0) {
    size_t piece = count < sizeof block ? (size_t)count : sizeof block;
    if (!write_all(to, block, piece)) return false;
    count -= piece;
  }
  return true;
}

static bool copy(HANDLE from, HANDLE to) {
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(from, buffer, sizeof buffer, &n, NULL) && n > 0)
    if (!write_all(to, buffer, n)) return false;
  return true;
}

/* --- the actions ----------------------------------------------------------- */

static int fail(const char* action, const char* why) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  say(err, "test child: ");
  say(err, action);
  say(err, ": ");
  say(err, why);
  say(err, "\n");
  return 100;
}

static bool number(const wchar_t* text, unsigned long long* value) {
  if (!text || !*text) return false;
  wchar_t* end = NULL;
  *value = wcstoull(text, &end, 0);
  return *end == L'\0';
}

static const char* kind_of(HANDLE handle) {
  if (handle == NULL) return "none";
  if (handle == INVALID_HANDLE_VALUE) return "invalid";
  switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_CHAR:
      return "char";
    default:
      return GetLastError() == NO_ERROR ? "unknown" : "invalid";
  }
}

static int print_argv(int argc, wchar_t** argv) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!parsed) return fail("argv", "CommandLineToArgvW failed");
  bool same = count == argc;
  for (int i = 0; i < count; ++i) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%d:", i);
    say_hex(out, prefix, parsed[i]);
    if (same && wcscmp(parsed[i], argv[i]) != 0) same = false;
  }
  LocalFree(parsed);
  return same ? 0 : fail("argv", "the C run-time's arguments differ from CommandLineToArgvW's");
}

static int print_env(void) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return fail("env", "GetEnvironmentStringsW failed");
  for (wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) say_hex(out, "", entry);
  FreeEnvironmentStringsW(block);
  return 0;
}

static int print_cwd(void) {
  wchar_t dir[32768];
  DWORD n = GetCurrentDirectoryW(sizeof dir / sizeof dir[0], dir);
  if (n == 0 || n >= sizeof dir / sizeof dir[0]) return fail("cwd", "GetCurrentDirectoryW failed");
  say_hex(GetStdHandle(STD_OUTPUT_HANDLE), "", dir);
  return 0;
}

static int print_handles(void) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  static const struct {
    const char* name;
    DWORD which;
  } streams[] = {
      {"stdin", STD_INPUT_HANDLE}, {"stdout", STD_OUTPUT_HANDLE}, {"stderr", STD_ERROR_HANDLE}};
  for (size_t i = 0; i < sizeof streams / sizeof streams[0]; ++i) {
    char line[64];
    snprintf(line, sizeof line, "%s %s\n", streams[i].name,
             kind_of(GetStdHandle(streams[i].which)));
    say(out, line);
  }
  return 0;
}

static const wchar_t* const action_words[] = {L"--",      L"argv",  L"cmdline", L"env",   L"cwd",
                                              L"handles", L"cat",   L"out",     L"err",   L"say",
                                              L"saye",    L"sleep", L"exit",    L"raise", L"fault"};

static bool is_action(const wchar_t* word) {
  for (size_t i = 0; i < sizeof action_words / sizeof action_words[0]; ++i)
    if (wcscmp(word, action_words[i]) == 0) return true;
  return false;
}

static int run_actions(int argc, wchar_t** argv) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  for (int i = 1; i < argc; ++i) {
    const wchar_t* action = argv[i];
    const wchar_t* operand = i + 1 < argc ? argv[i + 1] : NULL;
    unsigned long long value = 0;
    int status = 0;
    if (wcscmp(action, L"--") == 0) {
      break;
    } else if (wcscmp(action, L"argv") == 0) {
      status = print_argv(argc, argv);
    } else if (wcscmp(action, L"cmdline") == 0) {
      say_hex(out, "", GetCommandLineW());
    } else if (wcscmp(action, L"env") == 0) {
      status = print_env();
    } else if (wcscmp(action, L"cwd") == 0) {
      status = print_cwd();
    } else if (wcscmp(action, L"handles") == 0) {
      status = print_handles();
    } else if (wcscmp(action, L"cat") == 0) {
      if (!copy(in, out)) status = fail("cat", "a write failed");
    } else if (wcscmp(action, L"out") == 0 || wcscmp(action, L"err") == 0) {
      ++i;
      if (!number(operand, &value)) return fail("out/err", "needs a byte count");
      if (!write_pattern(action[0] == L'o' ? out : err, value))
        status = fail("out/err", "a write failed");
    } else if (wcscmp(action, L"say") == 0 || wcscmp(action, L"saye") == 0) {
      ++i;
      if (!operand) return fail("say", "needs a text");
      int length = 0;
      char* text = utf8_of(operand, (int)wcslen(operand), &length);
      write_all(wcscmp(action, L"say") == 0 ? out : err, text, (size_t)length);
      free(text);
    } else if (wcscmp(action, L"sleep") == 0) {
      ++i;
      if (!number(operand, &value)) return fail("sleep", "needs milliseconds");
      Sleep((DWORD)value);
    } else if (wcscmp(action, L"exit") == 0) {
      if (!number(operand, &value) || value > 0xFFFFFFFFULL)
        return fail("exit", "needs a 32-bit code");
      ExitProcess((UINT)value);
    } else if (wcscmp(action, L"raise") == 0) {
      if (!number(operand, &value) || value > 0xFFFFFFFFULL)
        return fail("raise", "needs a 32-bit code");
      RaiseException((DWORD)value, EXCEPTION_NONCONTINUABLE, 0, NULL);
      return fail("raise", "the exception returned");
    } else if (wcscmp(action, L"fault") == 0) {
      /* Through a pointer the compiler cannot see to be null: a known null
       * one it may turn into a trap instruction, another exception. */
      int* volatile nowhere = NULL;
      *nowhere = 1;
      return fail("fault", "the write through a null pointer went through");
    } else {
      return fail("action", "unknown word");
    }
    if (status != 0) return status;
  }
  return 0;
}

/* --- as a wrapped tool ----------------------------------------------------- */

/* The variable's value as UTF-8 (the caller frees it), or NULL when unset. */
static char* variable(const wchar_t* name) {
  wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, sizeof value / sizeof value[0]);
  if (n == 0 || n >= sizeof value / sizeof value[0]) return NULL;
  int length = 0;
  return utf8_of(value, (int)n, &length);
}

static int fake_tool(void) {
  char* log_name = variable(L"FAKE_TOOL_LOG");
  if (log_name) {
    int wide_length = MultiByteToWideChar(CP_UTF8, 0, log_name, -1, NULL, 0);
    wchar_t* wide_name = malloc(sizeof(wchar_t) * (size_t)wide_length);
    if (!wide_name) return 100;
    MultiByteToWideChar(CP_UTF8, 0, log_name, -1, wide_name, wide_length);
    HANDLE log = CreateFileW(wide_name, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    free(wide_name);
    if (log == INVALID_HANDLE_VALUE) return fail("FAKE_TOOL_LOG", "cannot open the log");
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; args && i < count; ++i) {
      int length = 0;
      char* arg = utf8_of(args[i], (int)wcslen(args[i]), &length);
      char prefix[24];
      snprintf(prefix, sizeof prefix, "%d:", length);
      write_all(log, prefix, strlen(prefix));
      write_all(log, arg, (size_t)length);
      write_all(log, "\n", 1);
      free(arg);
    }
    if (args) LocalFree(args);
    copy(GetStdHandle(STD_INPUT_HANDLE), log);
    CloseHandle(log);
    free(log_name);
  }
  char* text = variable(L"FAKE_TOOL_STDOUT");
  if (text) say(GetStdHandle(STD_OUTPUT_HANDLE), text);
  free(text);
  text = variable(L"FAKE_TOOL_STDERR");
  if (text) say(GetStdHandle(STD_ERROR_HANDLE), text);
  free(text);
  wchar_t code[32];
  DWORD n = GetEnvironmentVariableW(L"FAKE_TOOL_RAISE", code, sizeof code / sizeof code[0]);
  unsigned long long value = 0;
  if (n > 0 && n < sizeof code / sizeof code[0] && number(code, &value)) {
    if (value == 0xC0000005ULL) {
      int* volatile nowhere = NULL; /* as the fault action: no trap instruction */
      *nowhere = 1;
    }
    RaiseException((DWORD)value, EXCEPTION_NONCONTINUABLE, 0, NULL);
    return fail("FAKE_TOOL_RAISE", "the exception returned");
  }
  n = GetEnvironmentVariableW(L"FAKE_TOOL_EXIT", code, sizeof code / sizeof code[0]);
  if (n > 0 && n < sizeof code / sizeof code[0] && number(code, &value)) ExitProcess((UINT)value);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  /* An unhandled exception ends it with the exception's code, without the
   * system's error dialog (which would wait for someone to close it). */
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  if (argc > 1 && is_action(argv[1])) return run_actions(argc, argv);
  return fake_tool();
}
