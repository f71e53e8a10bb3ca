// The console's actions beyond the call and its form: pause and unpause,
// transfer and hang-up, the script panel, the menu with its side screens, and
// signing out.
//
// NOT BUILT YET: every method below is a placeholder that does nothing. The
// buttons are wired to them, and disabled while `busy` as the layout wants.
#include "screens/home_screen.h"

namespace quolt {

// "Pausar": not built yet.
Task<void> HomeScreen::pauseDialog() { co_return; }

// "Despausar": not built yet.
Task<void> HomeScreen::unpause() { co_return; }

// "Desligar": not built yet.
Task<void> HomeScreen::desligar() { co_return; }

// "Transferir": not built yet.
Task<void> HomeScreen::transferDialog() { co_return; }

// Title-bar script button: not built yet (the panel goes in scriptSlot_).
Task<void> HomeScreen::toggleScript() { co_return; }

// "Encerrar": not built yet.
Task<void> HomeScreen::encerrar() { co_return; }

// Title-bar "Menu": not built yet.
void HomeScreen::openMenu() {}

// Title-bar "Info da chamada": not built yet.
void HomeScreen::openCallInfo() {}

// Title-bar "Agendar": not built yet.
void HomeScreen::openSchedule() {}

// Title-bar "Nova chamada": not built yet.
void HomeScreen::openAddContact() {}

// "Ver dados do cliente": not built yet.
Task<void> HomeScreen::openCustomerDetails(CurrentCall) { co_return; }

}  // namespace quolt
