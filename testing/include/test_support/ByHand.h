// A case of the running test program run again as a person would run it by
// hand in a fresh account, to see what the tests' environment keeps away
// from that person's folders.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct ByHandRun {
  int status = -1;  // the exit code; -1 when it did not start or did not end by itself
  std::string output;
};

// Runs the case (Suite.Name) of this very program with none of the tests'
// variables given (test_support::TestEnvironment, which the program then
// sets for itself), HOME at `home` and the XDG_ folders at their places
// under it, so that every per-user folder lies under it; waits for it to
// end.
ByHandRun RunCaseByHand(const std::string& testName, const std::string& home);

// The files below the folder (what is not a folder), each relative to it;
// none when it does not exist.
std::vector<std::string> FilesUnder(const std::string& folder);

// Runs the case by hand in a fresh, empty home folder and expects it to
// pass and to leave no file there: in the user's cache folder (the GL
// driver's shader cache, the toolkit's dconf) or any other. Empty folders
// are let be: the toolkit makes those of its bookmarks and recent files,
// as it does for any program.
void ExpectACaseRunByHandLeavesTheHomeFolderAlone(const std::string& testName);

}  // namespace test_support
