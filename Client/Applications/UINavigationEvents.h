// The navigation sink of the UI model: what a graphical host implements to draw the navigation
// tree. Nothing in the console program implements it. Called on the main thread only.
#pragma once

#include "Common/Foundation/Core/Interfaces.h"

namespace qz {

class TUINavigation;
class TUINavigationNode;

class IUINavigationEvents : public virtual IInterface {
  public:
    // A node entered a child list (also the report after a rebuild).
    virtual void OnNodeAdd(TUINavigationNode* node) = 0;
    // A node's application, file, text or icons changed.
    virtual void OnNodeUpdate(TUINavigationNode* node) = 0;
    // A node left its child list.
    virtual void OnNodeDelete(TUINavigationNode* node) = 0;
    virtual void OnNodeExpand(TUINavigationNode* node, bool expanded, bool recursive) = 0;
    virtual bool OnGetNodeExpanded(TUINavigationNode* node) = 0;
    virtual void OnShowSearchBox(TUINavigation* navigation, bool visible) = 0;
    // The focused node, or null.
    virtual TUINavigationNode* OnGetFocused() = 0;
    virtual void OnSetFocused(TUINavigationNode* node) = 0;
};

}  // namespace qz
