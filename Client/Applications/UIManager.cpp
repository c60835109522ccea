#include "Client/Applications/UIManager.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIManager, Tv8Object);

TUIManager::TUIManager(TSessionHandle session) : Tv8Object(session), _Session(std::move(session)) {}

TUIManager::~TUIManager() {
    if (_Toolbar) _Toolbar->DetachFromManager();
    if (_MainMenu) _MainMenu->DetachFromManager();
    if (_Messages) _Messages->DetachFromManager();
    if (_StatusBar) _StatusBar->DetachFromManager();
}

Ref<TUIToolbar> TUIManager::Toolbar() {
    if (!_Toolbar) _Toolbar = Make<TUIToolbar>(this);
    return _Toolbar;
}

Ref<TUIMainMenu> TUIManager::MainMenu() {
    if (!_MainMenu) _MainMenu = Make<TUIMainMenu>(this);
    return _MainMenu;
}

Ref<TUIMessages> TUIManager::Messages() {
    if (!_Messages) _Messages = Make<TUIMessages>(this);
    return _Messages;
}

Ref<TUIStatusBar> TUIManager::StatusBar() {
    if (!_StatusBar) _StatusBar = Make<TUIStatusBar>(this);
    return _StatusBar;
}

}  // namespace qz
