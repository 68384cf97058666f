// Reads back the icon and version resources of the built program, so that a
// broken resource script or a wrong version fails the Windows test run
// instead of showing up in Explorer. Each program carries its own name, so a
// resource script copied from another program's and left unchanged fails.
// Usage: resource_check PROGRAM PRODUCT_NAME
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value));
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: resource_check PROGRAM PRODUCT_NAME\n");
    return 2;
  }
  const wchar_t* path = argv[1];
  const std::wstring product = argv[2];
  const std::wstring full_path = path;
  const std::wstring file_name = full_path.substr(full_path.find_last_of(L"/\\") + 1);

  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(path, &ignored));
  check(!info.empty() && GetFileVersionInfoW(path, 0, static_cast<DWORD>(info.size()), info.data()),
        "the program has a version resource");
  if (failures != 0) return 1;

  void* fixed = nullptr;
  UINT length = 0;
  const bool has_fixed = VerQueryValueW(info.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO);
  const auto* version = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  check(has_fixed && HIWORD(version->dwFileVersionMS) == ONDRAVEL_VERSION_MAJOR &&
            LOWORD(version->dwFileVersionMS) == ONDRAVEL_VERSION_MINOR &&
            HIWORD(version->dwFileVersionLS) == ONDRAVEL_VERSION_PATCH,
        "the file version is the project's");
  check(version_string(info, L"ProductName") == product, "the product name");
  check(version_string(info, L"FileDescription") == product, "the file description");
  check(version_string(info, L"ProductVersion") == ONDRAVEL_VERSION_TEXT, "the product version text");
  check(version_string(info, L"OriginalFilename") == file_name, "the original file name is the program's");

  // The icon group's directory: reserved word, type 1 (icon), image count.
  // Read through kernel32 only; user32 makes wine start its desktop.
  const HMODULE program = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  const HRSRC group = program ? FindResourceW(program, L"IDI_ICON1", MAKEINTRESOURCEW(14)) : nullptr;  // RT_GROUP_ICON
  const auto* directory = group ? static_cast<const WORD*>(LockResource(LoadResource(program, group))) : nullptr;
  check(directory != nullptr && directory[1] == 1 && directory[2] == ONDRAVEL_ICON_IMAGES,
        "the icon holds all its sizes");
  return failures == 0 ? 0 : 1;
}
