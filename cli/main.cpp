// Entry point of ondravel-decode: hands the arguments, as UTF-8, and the
// standard streams to run_decode_command.
#include <iostream>
#include <string>
#include <vector>

#include "cli/decode_command.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

std::string to_utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace

// wmain: main's narrow arguments are in the ANSI code page, which cannot
// hold every character a pasted beacon line may carry.
int wmain(int argc, wchar_t* argv[]) {
  // Everything is written as UTF-8; a console shows that right only in its
  // UTF-8 code page.
  SetConsoleOutputCP(CP_UTF8);
  // Bytes as they are: the CSV's CRLF stays CRLF and a ^Z in a log is data.
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  return ondravel::run_decode_command(args, std::cin, std::cout, std::cerr, _isatty(_fileno(stderr)) != 0);
}
#else
#include <unistd.h>

int main(int argc, char* argv[]) {
  std::ios::sync_with_stdio(false);
  return ondravel::run_decode_command({argv + 1, argv + argc}, std::cin, std::cout, std::cerr,
                                      isatty(STDERR_FILENO) != 0);
}
#endif
