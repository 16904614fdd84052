// Registration of the engine with the benchmark framework: a small text file
// per (developer, application, version) under a well-known folder, or the
// same four values under a registry key. "-install" registers the running
// program in location 1 (the folder named by BENCHROVE_DIR), "-uninstall"
// removes that file.
//
// Location codes: 1 $BENCHROVE_DIR/Benchrove/RegisteredApps, 2
// $HOME/.Benchrove/RegisteredApps, 4 $SystemRoot/Benchrove/RegisteredApps
// (files); 8 HKEY_CURRENT_USER and 15 HKEY_LOCAL_MACHINE
// "SOFTWARE\Benchrove\RegisteredApps" (registry). A folder location whose
// variable is unset is unavailable.
//
// The framework's reading side (nothing in the engine calls it) reads a
// registration file back and walks a file location for every registration.
#pragma once

#include <ctime>
#include <string>
#include <vector>

struct BenchroveIdentity {
  std::string developer;
  std::string application;
  std::string version;
};

struct BenchroveRegistrationValues {
  std::string installRootPath;
  std::string entryExe;
  std::string installDateTime;
  std::string region;
};

// "KORVIMANE", "Quillomer 3D Screensaver", "1.0.0".
BenchroveIdentity EngineBenchroveIdentity();
// The values for the program at programPath (its full path), registered at
// the local time now: its folder with the trailing slash, the path itself,
// the time as "YYYY-MM-DD hh:mm:ss", "en_EN". Empty folder and path when
// programPath is empty.
BenchroveRegistrationValues EngineRegistrationValues(const std::string& programPath, time_t now);
// The registration file's content.
std::string RegistrationFileText(const BenchroveRegistrationValues& values);
// The folder of a file location; empty when its variable is unset or the
// code names no file location.
std::string BenchroveLocationFolder(int location);
// Creates every missing folder of path; false when a file stands in the way
// or a folder cannot be made. An absolute path stays absolute.
bool brMakeDirectories(const std::string& path);

// 1 on success, 0 on failure.
int brRegisterApplication(int location, const BenchroveIdentity& identity, const BenchroveRegistrationValues& values);
// 1 on success or when nothing was registered there, 0 on failure. The
// developer and application folders (or keys) stay.
int brUnregisterApplication(int location, const BenchroveIdentity& identity);

// Reads a registration file: a "BRREG 1.<minor>" header line, then
// "NAME : value" lines (blank lines skipped, names outside the four keys
// warned about on the standard error stream). False for a file that cannot be
// read, another major version, or a line without ':'.
bool brReadRegistrationFile(const std::string& path, BenchroveRegistrationValues& values);
bool brParseRegistrationText(const std::string& text, BenchroveRegistrationValues& values);

struct BenchroveRegisteredApplication {
  BenchroveIdentity identity;
  BenchroveRegistrationValues values;
  int locations = 0;  // the location codes it was found in, ORed
};
// Adds every registration file of a file location (folders developer /
// application / version) to the list; an application already listed gains
// the location code.
void brFindRegistrations(int location, std::vector<BenchroveRegisteredApplication>& found);

// The running program in location 1.
int RegisterBenchroveApplication();
int UnregisterBenchroveApplication();
