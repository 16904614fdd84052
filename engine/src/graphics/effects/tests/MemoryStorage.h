// A storage over texts in memory for effect tests: files in the order
// given; names match whole and without regard to case, as the program's
// storage matches them. Listing is for effect files (".*\\.xml") or, for
// require, any pattern, taken as a case-insensitive regular expression.
#pragma once

#include <gtest/gtest.h>

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/regex.hpp>

#include "utils/Storage.h"

namespace effects_test {

class MemoryStorage : public Storage::IStorage {
 public:
  std::vector<std::pair<std::string, std::string>> files;
  int listings = 0;
  bool refuseListing = false;

  Storage::IStorageFile* OpenFile(const char* name) override {
    for (const auto& file : files)
      if (strcasecmp(file.first.c_str(), name) == 0)
        return new Storage::CResourceFile(reinterpret_cast<const uint8_t*>(file.second.data()),
                                          uint32_t(file.second.size()));
    return nullptr;
  }
  void CloseFile(Storage::IStorageFile* file) override { delete file; }
  bool ListFiles(const char* pattern, std::vector<std::string>* names) override {
    ++listings;
    if (refuseListing) return false;
    const boost::regex expression(pattern, boost::regex::perl | boost::regex::icase);
    bool any = false;
    for (const auto& file : files) {
      if (!boost::regex_match(file.first, expression)) continue;
      if (names) names->push_back(file.first);
      any = true;
    }
    return any;
  }
};

}  // namespace effects_test
