// Control of the billing system behind "/crm": what tests set so that a
// screen meets the answers it must cope with.
#include "world.h"

namespace quolt::sim {

Json World::configureCrm(const Json& body) {
  if (body.contains("templates")) {
    const Json& list = body["templates"];
    if (!list.is_array()) throw SimError(400, "templates deve ser uma lista.");
    std::vector<std::string> names;
    for (const Json& t : list) {
      if (!t.is_string()) throw SimError(400, "Cada template deve ser um texto.");
      names.push_back(t.get<std::string>());
    }
    templates_ = std::move(names);
  }
  if (body.contains("admin")) {
    if (!body["admin"].is_string()) throw SimError(400, "admin deve ser um texto.");
    whmcsAdmin_ = body["admin"].get<std::string>();
  }
  return {{"templates", templates_}, {"admin", whmcsAdmin()}};
}

std::string World::whmcsAdmin() const {
  return whmcsAdmin_.empty() ? publicBase + "/whmcs/admin" : whmcsAdmin_;
}

}  // namespace quolt::sim
