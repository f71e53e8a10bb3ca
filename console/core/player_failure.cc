/*
 * Turns a player's English error text into a Portuguese cause by searching its lower-cased form
 * for known fragments. playerFailureCause walks one ordered table and stops at the first hit. The
 * two text builders put their own wording round that cause and append the original text unchanged,
 * so nothing the player said is lost.
 */
#include "core/player_failure.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace quolt {

namespace {

std::string lower(std::string s) {
  // Taken as unsigned char because tolower is undefined for negative values, which the bytes of
  // accented letters can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct Cause {
  std::vector<std::string_view> clues;  // lower case, any one of them
  const char* sentence;
};

// Checked in order: a failed certificate check also mentions the connection,
// and a missing audio output also says "not found".
const std::vector<Cause>& causes() {
  // Broad clues must stay below narrow ones: "connection refused" has its own row, and the bare
  // "connection" further down would catch it if it came first. Clues must be lower case, since the
  // text they are compared with is.
  static const std::vector<Cause> table = {
      {{"audio output initialization failed", "audio device", "audio driver", "audio output"},
       "nenhum dispositivo de \u00E1udio dispon\u00EDvel (a sa\u00EDda de som n\u00E3o abriu)"},
      {{"certificate", "verification"}, "certificado do servidor n\u00E3o confi\u00E1vel"},
      {{"tls:", "ssl", "tls "}, "falha na conex\u00E3o segura (TLS)"},
      {{"http error 404", "404 not found"},
       "a grava\u00E7\u00E3o n\u00E3o foi encontrada no servidor"},
      {{"http error 401", "http error 403", "401 unauthorized", "403 forbidden"},
       "o servidor recusou o acesso \u00E0 grava\u00E7\u00E3o"},
      {{"connection refused"}, "o servidor recusou a conex\u00E3o"},
      {{"resolve hostname", "name or service not known", "temporary failure in name resolution"},
       "servidor n\u00E3o encontrado (nome desconhecido)"},
      {{"timed out", "timeout"}, "o servidor n\u00E3o respondeu a tempo"},
      {{"network is unreachable", "no route to host"}, "servidor inacess\u00EDvel pela rede"},
      {{"connection reset", "broken pipe", "connection"}, "a conex\u00E3o com o servidor falhou"},
      {{"unrecognized file format", "recognize file format", "invalid data found", "unknown format"},
       "formato de \u00E1udio n\u00E3o reconhecido"},
  };
  return table;
}

std::string sentence(std::string cause) {
  // Raising one byte is enough because each cause in the table begins with an ASCII letter.
  if (!cause.empty()) cause[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cause[0])));
  return cause + ".";
}

std::string withDetail(const std::string& text, const std::string& detail) {
  return detail.empty() ? text : text + "\n" + detail;
}

}  // namespace

std::optional<std::string> playerFailureCause(const std::string& detail) {
  const std::string text = lower(detail);
  for (const Cause& c : causes())
    for (std::string_view clue : c.clues)
      if (text.find(clue) != std::string::npos) return std::string(c.sentence);
  return std::nullopt;
}

std::string playerFailureText(const std::string& detail) {
  auto cause = playerFailureCause(detail);
  return withDetail(cause ? sentence(*cause) : "N\u00E3o foi poss\u00EDvel reproduzir a grava\u00E7\u00E3o.",
                    detail);
}

std::string playerOpenFailureText(const std::string& detail) {
  auto cause = playerFailureCause(detail);
  // The cause follows a colon, so it keeps its lower case and only gets the full stop, without
  // sentence().
  return "N\u00E3o consegui abrir: " + (cause ? withDetail(*cause + ".", detail) : detail);
}

}  // namespace quolt
