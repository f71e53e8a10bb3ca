// A server answer through the envelope check, then every object in it
// through every record reader. Only the errors the client documents may
// leave: anything else would escape the screens' handlers.
//
// Input: a status byte, a content-type byte, then the body.
#include <deque>

#include "core/quolt_api.h"
#include "fuzz_input.h"

using namespace quolt;
using namespace quolt::fuzz;

namespace {

constexpr int kStatuses[] = {200, 201, 204, 301, 400, 401, 403, 404, 409, 422, 500, 502, 503, 0, 399, 600};

struct ContentType {
  const char* mime;
  const char* charset;
};
constexpr ContentType kTypes[] = {
    {"application/json", ""},
    {"application/problem+json", ""},
    {"text/html", ""},
    {"", ""},
    {"application/json", "utf-8"},
    {"text/plain", "ISO-8859-1"},
    {"application/json", "windows-1252"},
    {"application/json", "UTF-16"},
};

// What is stored goes out as JSON text and must come back the same record.
template <typename R>
void roundTrips(const R& r) {
  FUZZ_CHECK(R::fromJson(Json::parse(r.toJson().dump())) == r);
}

template <typename R>
void read(const Json& object) {
  try {
    R r = R::fromJson(object);
    if constexpr (requires { r.toJson(); }) roundTrips(r);
  } catch (const DataFormatError&) {
  }
}

void readRecords(const Json& object) {
  read<AuthResult>(object);
  read<FormField>(object);
  read<BreakType>(object);
  read<IdName>(object);
  read<WaInbox>(object);
  read<WaCanned>(object);
  CurrentCall call = CurrentCall::fromJson(object);
  for (long long id : call.formIds) FUZZ_CHECK(id > 0);
  FUZZ_CHECK(call.fields.is_object());
  (void)call.isIncoming();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  HttpResponse response;
  response.status = kStatuses[in.byte() % std::size(kStatuses)];
  const ContentType& type = kTypes[in.byte() % std::size(kTypes)];
  response.mimeType = type.mime;
  response.charset = type.charset;
  response.body = std::string(in.rest());

  Json envelope;
  try {
    envelope = QuoltApi::decode(response);
  } catch (const ApiException&) {
    return 0;
  } catch (const DataFormatError&) {
    return 0;
  }
  FUZZ_CHECK(envelope.is_object());

  // The endpoints read records at the top, under "data" and in its lists:
  // read every object, breadth first, up to a bound.
  std::deque<const Json*> queue{&envelope};
  for (int visited = 0; !queue.empty() && visited < 256; queue.pop_front()) {
    const Json& v = *queue.front();
    if (v.is_object()) {
      readRecords(v);
      ++visited;
    }
    if (v.is_structured())
      for (const auto& child : v) queue.push_back(&child);
  }
  return 0;
}
