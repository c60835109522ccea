// Options of a file or folder dialog that scripts pass to the UI manager's browse operation.
// Pure data; the console host has no dialog and only carries the values.
#pragma once

#include <vector>

#include "Common/Foundation/Core/V8Object.h"

namespace qz {

class TBrowseOptions : public Tv8Object {
  public:
    using Tv8Object::Tv8Object;

    bool IsOpen = false;
    bool IsSave = false;
    bool IsMultiselect = false;
    bool PromptOverwrite = false;
    bool PickFolders = false;
    bool NoChangeDir = false;
    bool PathMustExist = false;
    bool ShowHidden = false;
    bool HideReadOnly = false;
    bool AddToRecent = false;
    String Title;
    String Directory;
    String FileName;
    std::vector<String> Filter;
    String SelectFilter;
};

}  // namespace qz
