/*
 * Records an application as installed, removes that record and finds existing ones. A location
 * number picks the store: 8 and 15 mean the registry, while 1, 2 and 4 mean a folder below an
 * environment variable. In either store developer, application and version form the path to the
 * record, and the values are four texts. Files are written by one function and read back by a
 * parser that must agree with its layout. The integer results are 1 for success and 0 for failure.
 */
#include "shell/BenchroveRegistration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform_utf8.h"
#include "utils/WholeFile.h"
#include "windows.h"

namespace {
const char kRegistryPath[] = "SOFTWARE\\Benchrove\\RegisteredApps";

bool IsRegistryLocation(int location) { return location == 8 || location == 15; }

// The version is the file's own name, with no extension. The search rebuilds an identity from
// these three levels, so the layout must stay the same in both places.
std::string FilePath(const std::string& folder, const BenchroveIdentity& identity) {
  return folder + "/" + identity.developer + "/" + identity.application + "/" + identity.version;
}

// Key names reach the registry as wide text; false for text that is not
// UTF-8 or longer than the key-name limit.
bool WideText(const std::string& text, std::wstring& wide) {
  wide.clear();
  // As a C string: the name ends at a zero byte.
  const size_t size = strlen(text.c_str());
  for (size_t at = 0; at < size;) {
    char32_t code = 0;
    const size_t length = platform::DecodeUtf8(text.data() + at, size - at, &code);
    // A length of 0 marks bytes that are not UTF-8. The output then holds the part decoded so far,
    // so it may be used only after a true result.
    if (!length) return false;
    wide.push_back(wchar_t(code));
    at += length;
  }
  // The key name limit of the registry.
  return wide.size() <= 1024;
}

// Expects a location that IsRegistryLocation has accepted; whatever is not 8 becomes the
// machine-wide root.
HKEY RegistryRoot(int location) { return location == 8 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

std::wstring RegistryKey(const BenchroveIdentity& identity, bool& ok) {
  std::wstring key;
  ok = WideText(std::string(kRegistryPath) + "\\" + identity.developer + "\\" + identity.application + "\\" +
                    identity.version,
                key);
  return key;
}

int RegisterInRegistry(int location, const BenchroveIdentity& identity, const BenchroveRegistrationValues& values) {
  bool ok;
  const std::wstring subKey = RegistryKey(identity, ok);
  if (!ok) return 0;
  const HKEY root = RegistryRoot(location);
  HKEY key = nullptr;
  // Opens an existing key first and creates one only when that fails, so registering again updates
  // the same record.
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS &&
      RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 0;
  RegCloseKey(key);
  const std::pair<const wchar_t*, const std::string*> entries[] = {{L"INSTALL_ROOT_PATH", &values.installRootPath},
                                                                   {L"ENTRY_EXE", &values.entryExe},
                                                                   {L"INSTALL_DATETIME", &values.installDateTime},
                                                                   {L"REGION", &values.region}};
  for (const auto& [name, text] : entries) {
    std::wstring wide;
    // Values pass the same check as key names, so one longer than 1024 characters also fails the
    // registration. Entries set before a failure stay in the key.
    if (!WideText(*text, wide)) return 0;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    // The size is in bytes and includes the terminator: "en_EN" takes 6 wide characters, which is
    // 24 bytes where wchar_t has 4.
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                          DWORD((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return 0;
  }
  return 1;
}

int UnregisterFromRegistry(int location, const BenchroveIdentity& identity) {
  bool ok;
  const std::wstring subKey = RegistryKey(identity, ok);
  if (!ok) return 0;
  HKEY key = nullptr;
  // A key that cannot be opened counts as not registered, which is the state asked for, hence 1.
  if (RegOpenKeyExW(RegistryRoot(location), subKey.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS) return 1;
  RegCloseKey(key);
  // Removes just the version's key; the application and developer keys above it remain.
  return RegDeleteKeyW(RegistryRoot(location), subKey.c_str()) == ERROR_SUCCESS ? 1 : 0;
}

// Written whole: a temporary file beside it, then renamed over it.
bool WriteRegistrationFile(const std::string& path, const BenchroveRegistrationValues& values) {
  std::string error;
  if (WriteFileWhole(path, RegistrationFileText(values), &error)) return true;
  fprintf(stderr, "ERROR: Couldn't open '%s' for write (%s).\n", platform::EscapedText(path).c_str(), error.c_str());
  return false;
}

std::string ProgramPath() {
  // readlink adds no terminator and cuts a long path without an error. A result that fills the
  // buffer may therefore be cut, so it is read again with twice the room, 4096 then 8192; only a
  // shorter result is known to be whole.
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
    buffer.resize(buffer.size() * 2);
  }
}
}  // namespace

// Both registering and unregistering find the record by these three texts. Changing one leaves a
// record made under the former identity in place.
BenchroveIdentity EngineBenchroveIdentity() { return {"KORVIMANE", "Quillomer 3D Screensaver", "1.0.0"}; }

BenchroveRegistrationValues EngineRegistrationValues(const std::string& programPath, time_t now) {
  BenchroveRegistrationValues values;
  const size_t slash = programPath.rfind('/');
  // "/opt/app/prog" gives the root "/opt/app/", with its slash, and the whole path as the program.
  // Without a slash, as when the program path could not be read, both stay empty.
  if (slash != std::string::npos) {
    values.installRootPath = programPath.substr(0, slash + 1);
    values.entryExe = programPath;
  }
  struct tm local;
  localtime_r(&now, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec);
  values.installDateTime = text;
  values.region = "en_EN";
  return values;
}

// The first line is "BRREG 1.0", then comes a blank line and one "name : value" line per field.
// The blanks that align the colons are trimmed by the parser.
std::string RegistrationFileText(const BenchroveRegistrationValues& values) {
  char header[32];
  snprintf(header, sizeof(header), "BRREG %d.%d\n\n", 1, 0);
  return std::string(header) + "INSTALL_ROOT_PATH : " + values.installRootPath + "\n" +
         "ENTRY_EXE         : " + values.entryExe + "\n" + "INSTALL_DATETIME  : " + values.installDateTime + "\n" +
         "REGION            : " + values.region + "\n";
}

std::string BenchroveLocationFolder(int location) {
  const char* variable = nullptr;
  const char* below = nullptr;
  switch (location) {
    case 1: variable = "BENCHROVE_DIR", below = "/Benchrove/RegisteredApps"; break;
    case 2: variable = "HOME", below = "/.Benchrove/RegisteredApps"; break;
    case 4: variable = "SystemRoot", below = "/Benchrove/RegisteredApps"; break;
    default: return std::string();
  }
  const char* value = getenv(variable);
  // An empty variable is treated like an unset one; otherwise the path would start at the root of
  // the file system. Callers take the empty result to mean that the location is not available.
  if (!value || !*value) return std::string();
  return std::string(value) + below;
}

// Creates the levels one by one, like "mkdir -p". For "/a//b" it tries "/a/" and then "/a/b/", as
// empty pieces are skipped. A level that exists but is no directory ends it with false, and levels
// made before that stay.
bool brMakeDirectories(const std::string& path) {
  std::string made = !path.empty() && path[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    made += piece + "/";
    struct stat status;
    if (stat(made.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) continue;
      return false;
    }
    // EEXIST is no failure, because another process may create the folder between the stat and
    // this call.
    if (mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

int brRegisterApplication(int location, const BenchroveIdentity& identity, const BenchroveRegistrationValues& values) {
  if (IsRegistryLocation(location)) return RegisterInRegistry(location, identity, values);
  const std::string folder = BenchroveLocationFolder(location);
  if (folder.empty()) return 0;
  const std::string path = FilePath(folder, identity);
  // Cuts off the version, which is the file itself; only the folders above it are created here.
  if (!brMakeDirectories(path.substr(0, path.rfind('/')))) return 0;
  return WriteRegistrationFile(path, values) ? 1 : 0;
}

int brUnregisterApplication(int location, const BenchroveIdentity& identity) {
  if (IsRegistryLocation(location)) return UnregisterFromRegistry(location, identity);
  const std::string folder = BenchroveLocationFolder(location);
  if (folder.empty()) return 0;
  const std::string path = FilePath(folder, identity);
  const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // As in the registry, a record that cannot be opened counts as already gone. Only the file is
  // removed below, not its folders.
  if (probe < 0) return 1;
  close(probe);
  return unlink(path.c_str()) == 0 ? 1 : 0;
}

namespace {
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  // Text of blanks alone has no first character to start from and becomes empty.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
}  // namespace

bool brParseRegistrationText(const std::string& text, BenchroveRegistrationValues& values) {
  size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (header) {
      header = false;
      // 9 is the length of the shortest header, "BRREG " with its 6 characters plus a version such
      // as "1.0".
      if (line.compare(0, 6, "BRREG ") != 0 || line.size() < 9) return false;
      const std::string version = line.substr(6);
      // Only the part before the dot is compared, so "BRREG 1.7" is accepted and "BRREG 2.0"
      // refused.
      if (atoi(version.substr(0, version.find('.')).c_str()) != 1) return false;
      continue;
    }
    if (line.empty()) continue;
    // Splits at the first colon only, so a time such as 04:05:06 stays whole in the value.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    if (name == "INSTALL_ROOT_PATH") values.installRootPath = value;
    else if (name == "ENTRY_EXE") values.entryExe = value;
    else if (name == "INSTALL_DATETIME") values.installDateTime = value;
    else if (name == "REGION") values.region = value;
    else fprintf(stderr, "Warning: Unknown name '%s'\n", platform::EscapedText(name).c_str());
  }
  // Still true only when the text was empty and no line was seen, so an empty file is not a
  // registration.
  return !header;
}

bool brReadRegistrationFile(const std::string& path, BenchroveRegistrationValues& values) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    fprintf(stderr, "Couldn't open '%s' for read.\n", platform::EscapedText(path).c_str());
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, read);
  fclose(file);
  return brParseRegistrationText(text, values);
}

// Adds to the list instead of replacing it, so one list can gather several locations in turn. The
// registry locations have no folder and add nothing.
void brFindRegistrations(int location, std::vector<BenchroveRegisteredApplication>& found) {
  const std::string folder = BenchroveLocationFolder(location);
  if (folder.empty()) return;
  namespace fs = std::filesystem;
  std::error_code error;
  const auto folders = [&](const fs::path& path) {
    std::vector<fs::path> names;
    // With the error code form a missing or unreadable folder throws nothing and ends the loop.
    // Names are sorted afterwards because directory iteration has no fixed order.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) names.push_back(it->path());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const fs::path& developer : folders(folder)) {
    if (!fs::is_directory(developer, error)) continue;
    for (const fs::path& application : folders(developer)) {
      if (!fs::is_directory(application, error)) continue;
      for (const fs::path& version : folders(application)) {
        BenchroveRegistrationValues values;
        // A file that does not parse is passed over and the search goes on.
        if (!fs::is_regular_file(version, error) || !brReadRegistrationFile(version.string(), values)) continue;
        const BenchroveIdentity identity{developer.filename().string(), application.filename().string(),
                                         version.filename().string()};
        auto known = std::find_if(found.begin(), found.end(), [&](const BenchroveRegisteredApplication& entry) {
          return entry.identity.developer == identity.developer &&
                 entry.identity.application == identity.application && entry.identity.version == identity.version;
        });
        if (known != found.end()) {
          // The same identity found again only adds its location bit, 1 and 2 becoming 3; the
          // values kept are those found first.
          known->locations |= location;
        } else {
          found.push_back({identity, values, location});
        }
      }
    }
  }
}

// Location 1 needs BENCHROVE_DIR to be set, otherwise the result is 0. Unregistering must use the
// same location and identity to reach this file, but needs none of the values.
int RegisterBenchroveApplication() {
  return brRegisterApplication(1, EngineBenchroveIdentity(), EngineRegistrationValues(ProgramPath(), time(nullptr)));
}

int UnregisterBenchroveApplication() { return brUnregisterApplication(1, EngineBenchroveIdentity()); }
