// The script faces of form layouts: values ("AttributeValue", "DesignPropertyValue",
// "AttributeValues"), attributes and their kinds ("Attribute", "AttributePanel", ...), their
// commands ("AttributeCommand") and lists ("Attributes"). The natives live with the
// applications; these blocks only declare their members. Constructors read plain dictionaries
// and arrays through the layout reader, so a layout written as script text builds the same
// objects. Main thread only.
#pragma once

#include "Client/Engine/Binding/Binding.h"

namespace qz {

class TUIAttribute;
class TUIAttributeButton;
class TUIAttributeCommand;
class TUIAttributeHorizontalSplit;
class TUIAttributeImage;
class TUIAttributePanel;
class TUIAttributeSheet;
class TUIAttributeSpace;
class TUIAttributeValue;
class TUIAttributeValues;
class TUIAttributes;
class TUIDesignPropertyValue;

struct TUIAttributeValueJS {
    static void DescribeScript(TClassTemplateT<TUIAttributeValue>& c);
};
struct TUIDesignPropertyValueJS {
    static void DescribeScript(TClassTemplateT<TUIDesignPropertyValue>& c);
};
struct TUIAttributeValuesJS {
    static void DescribeScript(TClassTemplateT<TUIAttributeValues>& c);
};
struct TUIAttributeJS {
    static void DescribeScript(TClassTemplateT<TUIAttribute>& c);
};
struct TUIAttributePanelJS {
    static void DescribeScript(TClassTemplateT<TUIAttributePanel>& c);
};
struct TUIAttributeHorizontalSplitJS {
    static void DescribeScript(TClassTemplateT<TUIAttributeHorizontalSplit>& c);
};
struct TUIAttributeSheetJS {
    static void DescribeScript(TClassTemplateT<TUIAttributeSheet>& c);
};
struct TUIAttributeSpaceJS {
    static void DescribeScript(TClassTemplateT<TUIAttributeSpace>& c);
};
struct TUIAttributeButtonJS {
    static void DescribeScript(TClassTemplateT<TUIAttributeButton>& c);
};
struct TUIAttributeImageJS {
    static void DescribeScript(TClassTemplateT<TUIAttributeImage>& c);
};
struct TUIAttributeCommandJS {
    static void DescribeScript(TClassTemplateT<TUIAttributeCommand>& c);
};
struct TUIAttributesJS {
    static void DescribeScript(TClassTemplateT<TUIAttributes>& c);
};

}  // namespace qz
