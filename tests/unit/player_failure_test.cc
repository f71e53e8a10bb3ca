// The recording player's failures as the agent reads them: the texts below
// are what libmpv reports for each cause (its end-of-file reason, then the
// log lines that say why).
#include "core/player_failure.h"

#include <gmock/gmock.h>

using namespace quolt;

namespace {

// Each row passes one detail text to playerFailureCause and compares the whole Portuguese phrase,
// so any change of wording there must be made here too. Several rows share a beginning and differ
// only further on: the "tcp: Connection to ... failed:" rows are told apart by their ending, and a
// certificate failure gets its own phrase while another "tls:" error gets the general one. "Failed
// to open" with no reason beside it must give no cause.
TEST(PlayerFailure, CommonCausesReadInPortugueseWithThePlayersDetailAfter) {
  struct Case {
    const char* what;
    // May hold several log messages joined by "; ", so the telling words can stand anywhere in it.
    std::string detail;
    // Lower case and without a full stop, because the phrase also has to fit after a prefix;
    // nullopt means that no cause was recognised.
    std::optional<std::string> cause;
  } cases[] = {
      {"no sound device",
       "audio output initialization failed: Failed to initialize audio driver 'pulse'; Could not "
       "open/initialize audio device -> no sound.",
       "nenhum dispositivo de \u00E1udio dispon\u00EDvel (a sa\u00EDda de som n\u00E3o abriu)"},
      {"an output that is not built in",
       "Audio output oss not found!; Failed to initialize audio driver 'oss'",
       "nenhum dispositivo de \u00E1udio dispon\u00EDvel (a sa\u00EDda de som n\u00E3o abriu)"},
      {"no recording on the server",
       "loading failed: http: HTTP error 404 File not found; Failed to open "
       "http://10.0.0.5/quolt-api/cchistory/recording?call_id=404&agent=1001.",
       "a grava\u00E7\u00E3o n\u00E3o foi encontrada no servidor"},
      {"refused download",
       "loading failed: http: HTTP error 403 Forbidden; Failed to open https://pabx/x?call_id=1",
       "o servidor recusou o acesso \u00E0 grava\u00E7\u00E3o"},
      {"nobody listening",
       "loading failed: tcp: Connection to tcp://127.0.0.1:9 failed: Connection refused; Failed to open "
       "http://127.0.0.1:9/x.",
       "o servidor recusou a conex\u00E3o"},
      {"unknown host",
       "loading failed: tcp: Failed to resolve hostname pabx.invalid: Name or service not known; Failed to "
       "open http://pabx.invalid/x.",
       "servidor n\u00E3o encontrado (nome desconhecido)"},
      {"silent server", "loading failed: tcp: Connection to tcp://10.1.1.1:80 failed: Connection timed out",
       "o servidor n\u00E3o respondeu a tempo"},
      {"no route", "loading failed: tcp: Connection to tcp://10.1.1.1:80 failed: No route to host",
       "servidor inacess\u00EDvel pela rede"},
      {"dropped mid-stream", "tcp: Connection reset by peer", "a conex\u00E3o com o servidor falhou"},
      {"self-signed server",
       "loading failed: tls: Peer certificate failed verification; Failed to open https://127.0.0.1:8443/x.",
       "certificado do servidor n\u00E3o confi\u00E1vel"},
      {"broken handshake", "loading failed: tls: Error in the pull function.",
       "falha na conex\u00E3o segura (TLS)"},
      {"not audio", "unrecognized file format", "formato de \u00E1udio n\u00E3o reconhecido"},
      {"unknown", "loading failed: Failed to open http://127.0.0.1/x.", std::nullopt},
      {"nothing said", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty string does not equal nullopt, so the last two rows fail if an unrecognised detail
    // yields a blank cause.
    EXPECT_EQ(playerFailureCause(c.detail), c.cause);
  }
}

TEST(PlayerFailure, SentenceFirstDetailOnTheNextLineOpenFailureKeepsItsPrefix) {
  const std::string refused =
      "loading failed: tcp: Connection to tcp://127.0.0.1:9 failed: Connection refused";
  // The cause "o servidor recusou..." gains a capital and a full stop here, then a newline and the
  // unchanged detail.
  EXPECT_EQ(playerFailureText(refused), "O servidor recusou a conex\u00E3o.\n" + refused);
  // After the colon the same cause keeps its small first letter.
  EXPECT_EQ(playerOpenFailureText(refused),
            "N\u00E3o consegui abrir: o servidor recusou a conex\u00E3o.\n" + refused);
  // A cause not known: a general sentence, or the prefix alone, then the words as they came.
  EXPECT_EQ(playerFailureText("loading failed"),
            "N\u00E3o foi poss\u00EDvel reproduzir a grava\u00E7\u00E3o.\nloading failed");
  // With no known cause the detail takes the cause's place on the same line, with no full stop
  // added.
  EXPECT_EQ(playerOpenFailureText("player indisponivel"), "N\u00E3o consegui abrir: player indisponivel");
  // An empty detail must leave no trailing newline.
  EXPECT_EQ(playerFailureText(""), "N\u00E3o foi poss\u00EDvel reproduzir a grava\u00E7\u00E3o.");
}

}  // namespace
