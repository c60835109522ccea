// The session sink of the UI model: what a graphical host implements to show the main window's
// panes, list the other client sessions and lock its user interface. The console program
// attaches none, so every caller checks for it first. Called on the main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/Interfaces.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

class IUISessionEvents : public virtual IInterface {
  public:
    virtual std::uint64_t MainWindowHWND() = 0;
    virtual std::vector<std::uint64_t> OnEnumSessions() = 0;
    virtual void OnSendMessage(std::uint64_t session, const String& text) = 0;
    virtual void OnUILock() = 0;
    virtual void OnUIUnlock() = 0;
    virtual void OnNavigationShow(bool visible) = 0;
    virtual void OnToolbarShow(bool visible) = 0;
    virtual void OnMainMenuShow(bool visible) = 0;
    virtual void OnMessagesShow(bool visible) = 0;
    // The status bar's visibility together with the text it is to show.
    virtual void OnStatusShow(bool visible, const String& text) = 0;
};

}  // namespace qz
