/*
 * Plays an update host over HTTPS that serves a JSON manifest and the archive it points to, and
 * can be told to misbehave. Requests enter through onRequest, which sends paths under /sim/update/
 * to the key-protected control side and logs the others before answering them. Control calls only
 * change stored settings, and the manifest and archive answers follow these until the next change.
 * listen must succeed first, because it sets the origin that the URLs are built from. Messages
 * left unfinished stay referenced until the server is destroyed.
 */
#include "update_server.h"

#include <gio/gio.h>

#include <algorithm>

namespace quolt::sim {

namespace {

constexpr const char* kManifestPath = "/apk/quolt_callcenter_update.json";
constexpr const char* kArchivePath = "/downloads/QUOLT_CALLCENTER-Linux.tar.gz";

void answer(SoupServerMessage* msg, int status, const std::string& type, const std::string& body) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  // The body is copied because callers may pass a temporary, such as the dumped text in
  // answerJson.
  soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void answerJson(SoupServerMessage* msg, int status, const Json& j) {
  answer(msg, status, "application/json", j.dump());
}

std::string requestBody(SoupServerMessage* msg) {
  SoupMessageBody* b = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(b);
  gsize n = 0;
  auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  // GLib may return null for an empty body, hence the guard. Passing the length keeps zero bytes,
  // which an uploaded archive contains.
  std::string s(p ? p : "", n);
  g_bytes_unref(bytes);
  return s;
}

}  // namespace

UpdateServer::UpdateServer(std::string apiKey) : apiKey_(std::move(apiKey)) {}

UpdateServer::~UpdateServer() {
  // Gives back the reference taken for each message that was held or stalled.
  for (auto* m : held_) g_object_unref(m);
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

bool UpdateServer::listen(const std::string& address, int port, const std::string& certFile,
                          const std::string& keyFile, std::string& error) {
  GError* err = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_files(certFile.c_str(), keyFile.c_str(), &err);
  if (!cert) {
    error = err->message;
    g_error_free(err);
    return false;
  }
  server_ = soup_server_new("tls-certificate", cert, nullptr);
  // The server holds its own reference to the certificate, so this one can go.
  g_object_unref(cert);
  // A null path makes this the default handler, so unknown paths reach onRequest too and are
  // logged before they get a 404.
  soup_server_add_handler(server_, nullptr, &UpdateServer::onRequest, this, nullptr);
  GInetAddress* ia = g_inet_address_new_from_string(address.c_str());
  if (!ia) {
    error = "bad address " + address;
    return false;
  }
  GSocketAddress* sa = g_inet_socket_address_new(ia, static_cast<guint16>(port));
  bool ok = soup_server_listen(server_, sa, SOUP_SERVER_LISTEN_HTTPS, &err);
  g_object_unref(sa);
  g_object_unref(ia);
  if (!ok) {
    error = err->message;
    g_error_free(err);
    return false;
  }
  // With port 0 the system picks the port, so the real one is read back from the server.
  GSList* uris = soup_server_get_uris(server_);
  int bound = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  origin_ = "https://" + host + ":" + std::to_string(bound);
  // Nothing newer than the console until a test or the user publishes a build.
  manifestBody_ =
      Json{{"version", "0.1.0"}, {"build", 57}, {"notes", ""}, {"linux", origin_ + kArchivePath}}.dump();
  return true;
}

void UpdateServer::onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                             gpointer self) {
  auto* s = static_cast<UpdateServer*>(self);
  std::string p = path ? path : "";
  std::string method = soup_server_message_get_method(msg);
  // The prefix is 12 characters long, so "/sim/update/archive" leaves "archive". Returning here
  // keeps control calls out of the log, which then shows only what clients asked for.
  if (p.rfind("/sim/update/", 0) == 0) return s->control(msg, p.substr(12));
  SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
  // For the two headers only their presence is logged, so key values do not appear in the log. The
  // entry is made before the method check, so refused methods show up as well.
  s->log_.push_back({{"method", method},
                     {"path", p},
                     {"apiKey", soup_message_headers_get_one(h, "X-API-Key") != nullptr},
                     {"authorization", soup_message_headers_get_one(h, "Authorization") != nullptr}});
  if (method != "GET") return answerJson(msg, 405, {{"error", "GET only"}});
  if (p == kManifestPath) return s->manifest(msg);
  if (p == kArchivePath) return s->archive(msg);
  answerJson(msg, 404, {{"error", "not found"}});
}

void UpdateServer::manifest(SoupServerMessage* msg) {
  if (manifestHeld_) {
    // Never answered: the client's time limit is what ends it.
    soup_server_message_pause(msg);
    // The extra reference keeps the paused message alive after the handler returns. Turning hold
    // off later affects new requests only; those already held stay here.
    held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
    return;
  }
  // A hold wins over a redirect, and a redirect wins over the configured status and body.
  if (!manifestRedirect_.empty()) {
    soup_server_message_set_redirect(msg, 302, manifestRedirect_.c_str());
    return;
  }
  answer(msg, manifestStatus_, "application/json", manifestBody_);
}

void UpdateServer::archive(SoupServerMessage* msg) {
  // Checked before the archive itself, so a simulated failure works even when nothing has been
  // uploaded.
  if (archiveStatus_ != 200) return answerJson(msg, archiveStatus_, {{"error", "simulated failure"}});
  if (archive_.empty()) return answerJson(msg, 404, {{"error", "no archive published"}});
  // A copy, so the damage below leaves the stored archive whole for later requests.
  std::string bytes = archive_;
  if (corrupt_) {
    // Cut short and padded: the gzip stream no longer reads to its end.
    bytes.resize(bytes.size() / 2);
    // A 1000-byte archive goes out as 500 of its own bytes plus 64 of filler. Any length sent is
    // that of these 564 bytes, so the transfer looks complete and only the content is wrong.
    bytes += std::string(64, '\x5a');
  }
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(h, "application/gzip", nullptr);
  // Chunked encoding sends no Content-Length, so the client cannot know the total in advance.
  if (noLength_) soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (stallAfter_ >= 0) {
    // The full length is announced, part of it sent, and the rest never: a
    // host that stopped sending mid-download.
    soup_message_headers_set_content_length(h, static_cast<goffset>(bytes.size()));
    // Capped at the archive size; 0 announces the length and sends no body bytes. The body is
    // deliberately not marked complete, which leaves the client waiting for the rest.
    std::size_t sent = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(stallAfter_));
    soup_message_body_append(body, SOUP_MEMORY_COPY, bytes.data(), sent);
    held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
    return;
  }
  // Several pieces, so a client sees progress between them.
  const std::size_t piece = std::max<std::size_t>(1, bytes.size() / 4);
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    soup_message_body_append(body, SOUP_MEMORY_COPY, bytes.data() + at, std::min(piece, bytes.size() - at));
  soup_message_body_complete(body);
}

// The key is checked before anything else. Uploading the archive and reading the log come ahead of
// the JSON check because neither request carries a JSON object.
void UpdateServer::control(SoupServerMessage* msg, const std::string& what) {
  const char* key = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-API-Key");
  if (!key || !sameSecret(key, apiKey_)) return answerJson(msg, 401, {{"error", "API key invalida."}});
  std::string method = soup_server_message_get_method(msg);
  if (what == "archive" && method == "PUT") {
    archive_ = requestBody(msg);
    return answerJson(msg, 200, {{"data", {{"size", archive_.size()}, {"url", origin_ + kArchivePath}}}});
  }
  if (what == "log" && method == "GET") return answerJson(msg, 200, {{"data", {{"requests", log_}}}});
  // With exceptions switched off, malformed text gives a discarded value that is not an object, so
  // it ends in the same 400 as a wrong method.
  Json j = Json::parse(requestBody(msg), nullptr, false);
  if (method != "POST" || !j.is_object()) return answerJson(msg, 400, {{"error", "POST a JSON object"}});
  // A field of the wrong type, such as a text for "status", makes the JSON library throw; the
  // client gets that message with a 400.
  try {
    configure(msg, what, j);
  } catch (const Json::exception& e) {
    answerJson(msg, 400, {{"error", e.what()}});
  }
}

void UpdateServer::configure(SoupServerMessage* msg, const std::string& what, const Json& j) {
  if (what == "manifest") {
    // Fields left out return to their defaults, so each call describes the whole behaviour: an
    // empty object ends a hold or redirect. The manifest body is the exception and stays until
    // "text" or "body" replaces it. "text" is served as given, so it can be invalid JSON.
    manifestStatus_ = j.value("status", 200);
    manifestHeld_ = j.value("hold", false);
    manifestRedirect_ = j.value("redirect", std::string());
    if (j.contains("text"))
      manifestBody_ = j.at("text").get<std::string>();
    else if (j.contains("body"))
      manifestBody_ = j.at("body").dump();
    return answerJson(msg, 200, {{"data", {{"url", origin_ + kManifestPath}}}});
  }
  if (what == "archive-mode") {
    // Here too an empty object restores normal downloads, while the uploaded archive is kept. A
    // stallAfter of -1 means no stall, since 0 is a valid place to stop.
    archiveStatus_ = j.value("status", 200);
    noLength_ = j.value("noLength", false);
    corrupt_ = j.value("corrupt", false);
    stallAfter_ = j.value("stallAfter", -1LL);
    return answerJson(msg, 200, {{"data", j}});
  }
  answerJson(msg, 404, {{"error", "unknown control"}});
}

}  // namespace quolt::sim
