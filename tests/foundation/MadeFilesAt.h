// Points the records of what this process makes (MadeFiles.h) at a folder of the test's own for
// as long as it lives, and gives the folder before back.
#pragma once

#include <string>

#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Core/Text.h"

namespace qz::testing {

class MadeFilesAt {
  public:
    explicit MadeFilesAt(const std::string& folder) : before_(MadeFilesFolder()) {
        SetMadeFilesFolder(Utf8ToString(folder));
    }
    ~MadeFilesAt() { SetMadeFilesFolder(before_); }
    MadeFilesAt(const MadeFilesAt&) = delete;
    MadeFilesAt& operator=(const MadeFilesAt&) = delete;

  private:
    String before_;
};

}  // namespace qz::testing
