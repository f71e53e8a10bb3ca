// Rules the world's services share: reading form fields in their several
// shapes, checking texts the way the server does, and merging a test's keys.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "world.h"

namespace quolt::sim {

std::string textOf(const Json& v);
long fieldId(const Json& f);
std::string fieldLabel(const Json& f);
std::string fieldType(const Json& f);
std::vector<std::string> fieldOptions(const Json& f);
bool blank(const std::string& s);
bool answeredStatus(const std::string& s);
// "HH:MM:SS" within one day.
bool validTime(const std::string& t);
// The digits of a phone number typed with the usual separators; refuses
// anything else and lengths outside minDigits..15, naming `what`.
std::string phoneDigits(const std::string& raw, int minDigits, const std::string& what);
std::string agentIface(const std::string& n);
// Sets each key of `over` on `target`; a null value removes the key.
void setKeys(Json& target, const Json& over);

}  // namespace quolt::sim
