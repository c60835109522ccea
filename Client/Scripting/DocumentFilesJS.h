// The script classes "DocumentFile" and "DocumentFiles": thin mappings onto the native files and
// folders of a document (Client/Documents) and their operations. Both are declared here, one
// block per class; neither wrapper adds state.
//
// Main thread only, like the files themselves.
#pragma once

#include "Client/Engine/Binding/Binding.h"

namespace qz {

class TDocumentFile;
class TDocumentFiles;

class TDocumentFileJS {
  public:
    static void DescribeScript(TClassTemplateT<TDocumentFile>& c);
};

class TDocumentFilesJS {
  public:
    // "add": a DocumentFile is copied in; an absolute path ("/...") of an existing file brings
    // its content under its file name; any other text becomes an empty entry of that name.
    // Anything else raises the invalid-parameter error (error kind 3).
    static Variant Add(Tv8Context* AContext, TDocumentFiles* AFiles, const Variant& AValue);
    static void DescribeScript(TClassTemplateT<TDocumentFiles>& c);
};

}  // namespace qz
