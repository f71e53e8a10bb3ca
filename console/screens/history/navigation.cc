// The console's way into the call-history screens.
#include "screens/history/agent_report_screen.h"
#include "screens/history/callinfo_screen.h"
#include "screens/history/history_screen.h"
#include "screens/home/home_screen.h"
#include "ui/page_stack.h"

namespace quolt {

// stack() is checked because without a page stack there is nowhere to push, and the request is
// then dropped.
void HomeScreen::openHistory() {
  if (PageStack* pages = stack()) pages->push(std::make_unique<HistoryScreen>(api, agent));
}

void HomeScreen::openReport() {
  // The session's agent name may be missing; the login name then takes its place.
  if (PageStack* pages = stack())
    pages->push(
        std::make_unique<AgentReportScreen>(api, agent, session.agentName.value_or(session.username)));
}

void HomeScreen::openCallInfo() {
  // The id is tested too, because the push below dereferences it.
  if (!currentCall || !currentCall->callId) {
    toast("Sem chamada ativa para adicionar info.");
    return;
  }
  if (PageStack* pages = stack())
    pages->push(std::make_unique<CallInfoScreen>(api, *currentCall->callId, currentCall->phone));
}

}  // namespace quolt
