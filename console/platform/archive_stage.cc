// The self-update's unpacking: a downloaded archive is read with libarchive,
// checked whole, and laid out with the current installation's other files in
// a staging folder beside it, which the updater then swaps in at once.
// Built into lib/libquolt_unpack.so, loaded only when an update is applied
// (libarchive and its compressors cost start-up time). Runs on a worker
// thread: it touches nothing but its arguments and the files.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <ftw.h>
#include <gio/gio.h>
#include <gmodule.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A refusal or failure; the text is for the user.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr const char* kUnreadable = "pacote invalido (nao e um arquivo tar.gz legivel)";
constexpr const char* kEscapes = "pacote com caminho fora da pasta de instalacao: ";
constexpr const char* kLinkOut = "pacote com link para fora da pasta de instalacao: ";
constexpr long long kBlock = 4096;

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// An entry's path inside the folder ("" for the folder itself); throws when
// it would land anywhere else.
std::string inside(const char* raw) {
  std::string name = raw ? raw : "";
  if (name.empty() || name[0] == '/') throw Refused(kEscapes + name);
  auto parts = split(name);
  for (auto& p : parts)
    if (p == "..") throw Refused(kEscapes + name);
  return join(parts, parts.size());
}

// A symbolic link may climb with leading ".." no higher than the folder and
// then only go down: a ".." after a name could climb out through another link.
void checkLinkTarget(const std::string& entry, const char* raw) {
  std::string target = raw ? raw : "";
  if (target.empty() || target[0] == '/') throw Refused(kLinkOut + entry);
  auto parts = split(target);
  std::size_t depth = split(entry).size() - 1, up = 0;
  while (up < parts.size() && parts[up] == "..") ++up;
  if (up > depth) throw Refused(kLinkOut + entry);
  for (std::size_t i = up; i < parts.size(); ++i)
    if (parts[i] == "..") throw Refused(kLinkOut + entry);
}

long long rounded(long long size) { return (size + kBlock - 1) / kBlock * kBlock + kBlock; }

std::string errnoText(int err) { return g_strerror(err); }

[[noreturn]] void writeFailed(const std::string& what, int err) {
  if (err == ENOSPC || err == EDQUOT) throw Refused("sem espaco em disco ao desempacotar " + what);
  throw Refused("nao consegui gravar " + what + ": " + errnoText(err));
}

void checkCancel(GCancellable* cancel) {
  if (g_cancellable_is_cancelled(cancel)) throw Refused("cancelado");
}

struct ArchiveReader {
  archive* a = archive_read_new();
  explicit ArchiveReader(const std::string& path) {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) throw Refused(kUnreadable);
  }
  ~ArchiveReader() { archive_read_free(a); }
  // The next entry, or null at the end; throws on a damaged archive.
  archive_entry* next() {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return nullptr;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw Refused(kUnreadable);
    return e;
  }
};

struct Plan {
  std::set<std::string> replaced;  // entries that are not folders
  long long bytes = 0;             // what the archive's files take on disk
};

// Reads the whole archive once without writing anything: every entry must
// be a file, a folder or a link that stays inside.
Plan check(const std::string& archive, GCancellable* cancel) {
  Plan plan;
  ArchiveReader r(archive);
  std::set<std::string> files;
  int entries = 0;
  while (archive_entry* e = r.next()) {
    checkCancel(cancel);
    std::string name = inside(archive_entry_pathname(e));
    if (const char* hard = archive_entry_hardlink(e)) {
      std::string target;
      try {
        target = inside(hard);
      } catch (const Refused&) {
        throw Refused(kLinkOut + name);
      }
      // Only to a file this archive brought before it.
      if (!files.count(target)) throw Refused(kLinkOut + name);
    } else {
      switch (archive_entry_filetype(e)) {
        case AE_IFREG:
          files.insert(name);
          plan.bytes += rounded(archive_entry_size(e));
          break;
        case AE_IFDIR:
          break;
        case AE_IFLNK:
          checkLinkTarget(name, archive_entry_symlink(e));
          break;
        case AE_IFCHR:
        case AE_IFBLK:
          throw Refused("pacote com dispositivo: " + name);
        case AE_IFIFO:
          throw Refused("pacote com FIFO: " + name);
        case AE_IFSOCK:
          throw Refused("pacote com socket: " + name);
        default:
          throw Refused("pacote com entrada de tipo desconhecido: " + name);
      }
    }
    if (!name.empty()) {
      ++entries;
      if (archive_entry_filetype(e) != AE_IFDIR) plan.replaced.insert(name);
    }
    // Reading through the data finds a damaged compressed stream now.
    if (archive_read_data_skip(r.a) != ARCHIVE_OK) throw Refused(kUnreadable);
  }
  if (entries == 0) throw Refused("pacote vazio");
  return plan;
}

int removeOne(const char* path, const struct stat*, int, FTW*) {
  remove(path);
  return 0;
}

void removeTree(const std::string& path) {
  nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

bool lexists(const std::string& path, struct stat& st) { return lstat(path.c_str(), &st) == 0; }

// Copies one regular file with its mode and times.
void copyFile(const std::string& from, const std::string& to, const struct stat& st, const std::string& shown) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) throw Refused("nao consegui ler " + shown + ": " + errnoText(errno));
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    close(in);
    writeFailed(shown, err);
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(in), close(out);
      throw Refused("nao consegui ler " + shown + ": " + errnoText(err));
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int err = errno;
        close(in), close(out);
        writeFailed(shown, err);
      }
      done += w;
    }
  }
  close(in);
  fchmod(out, st.st_mode & 0777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out, times);
  if (close(out) != 0) writeFailed(shown, errno);
}

// The current installation's files that the archive does not replace, and
// all its folders, as they are (its own links included).
void copyKept(const std::string& dir, const std::string& staging, const std::string& rel, const Plan& plan,
              GCancellable* cancel) {
  std::string from = rel.empty() ? dir : dir + "/" + rel;
  GDir* d = g_dir_open(from.c_str(), 0, nullptr);
  if (!d) throw Refused("nao consegui ler a pasta " + from);
  std::unique_ptr<GDir, decltype(&g_dir_close)> owned(d, &g_dir_close);
  while (const char* n = g_dir_read_name(d)) {
    checkCancel(cancel);
    std::string child = rel.empty() ? n : rel + "/" + n;
    std::string src = dir + "/" + child, dst = staging + "/" + child;
    struct stat st{};
    if (!lexists(src, st)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (mkdir(dst.c_str(), (st.st_mode & 0777) | 0700) != 0) writeFailed(child, errno);
      copyKept(dir, staging, child, plan, cancel);
      continue;
    }
    if (plan.replaced.count(child)) continue;
    if (S_ISREG(st.st_mode)) {
      copyFile(src, dst, st, child);
    } else if (S_ISLNK(st.st_mode)) {
      gchar* target = g_file_read_link(src.c_str(), nullptr);
      int rc = target ? symlink(target, dst.c_str()) : 0;
      int err = errno;
      g_free(target);
      if (rc != 0) writeFailed(child, err);
    }
    // Anything else (a socket, a FIFO) is no part of the program.
  }
}

// Makes `rel`'s folders in the staging tree, refusing to go through a link.
void prepareParents(const std::string& staging, const std::string& rel) {
  auto parts = split(rel);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string sub = join(parts, i), path = staging + "/" + sub;
    struct stat st{};
    if (!lexists(path, st)) {
      if (mkdir(path.c_str(), 0755) != 0) writeFailed(sub, errno);
    } else if (!S_ISDIR(st.st_mode)) {
      throw Refused("pacote grava atraves de um link ou arquivo: " + rel);
    }
  }
}

// Clears the way for an entry of another kind than what stands there.
void clearFor(const std::string& path, bool wantDir) {
  struct stat st{};
  if (!lexists(path, st)) return;
  if (S_ISDIR(st.st_mode)) {
    if (!wantDir) removeTree(path);
  } else {
    unlink(path.c_str());
  }
}

void writeEntryData(archive* a, const std::string& path, const std::string& shown, archive_entry* e) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) writeFailed(shown, errno);
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      close(fd);
      throw Refused(kUnreadable);
    }
    if (size == 0) continue;
    auto* p = static_cast<const char*>(buf);
    for (size_t done = 0; done < size;) {
      ssize_t w = pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int err = errno;
        close(fd);
        writeFailed(shown, err);
      }
      done += static_cast<size_t>(w);
    }
  }
  // Never the archive's owner, and no set-id or sticky bit.
  fchmod(fd, archive_entry_perm(e) & 0777);
  struct timespec times[2] = {{archive_entry_mtime(e), 0}, {archive_entry_mtime(e), 0}};
  futimens(fd, times);
  if (fsync(fd) != 0 || close(fd) != 0) writeFailed(shown, errno);
}

void extract(const std::string& archive, const std::string& staging, GCancellable* cancel) {
  ArchiveReader r(archive);
  while (archive_entry* e = r.next()) {
    checkCancel(cancel);
    std::string name = inside(archive_entry_pathname(e));
    if (name.empty()) continue;
    prepareParents(staging, name);
    std::string path = staging + "/" + name;
    if (const char* hard = archive_entry_hardlink(e)) {
      clearFor(path, false);
      if (link((staging + "/" + inside(hard)).c_str(), path.c_str()) != 0) writeFailed(name, errno);
      continue;
    }
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR: {
        clearFor(path, true);
        struct stat st{};
        if (!lexists(path, st) && mkdir(path.c_str(), 0700) != 0) writeFailed(name, errno);
        chmod(path.c_str(), (archive_entry_perm(e) & 0777) | 0700);
        break;
      }
      case AE_IFLNK:
        clearFor(path, false);
        if (symlink(archive_entry_symlink(e), path.c_str()) != 0) writeFailed(name, errno);
        break;
      default:
        clearFor(path, false);
        writeEntryData(r.a, path, name, e);
        break;
    }
  }
}

long long treeBytes(const std::string& dir, const std::string& rel, const Plan& plan) {
  long long total = kBlock;
  std::string from = rel.empty() ? dir : dir + "/" + rel;
  GDir* d = g_dir_open(from.c_str(), 0, nullptr);
  if (!d) return total;
  while (const char* n = g_dir_read_name(d)) {
    std::string child = rel.empty() ? n : rel + "/" + n;
    struct stat st{};
    if (!lexists(dir + "/" + child, st)) continue;
    if (S_ISDIR(st.st_mode))
      total += treeBytes(dir, child, plan);
    else if (!plan.replaced.count(child))
      total += S_ISREG(st.st_mode) ? rounded(st.st_size) : kBlock;
  }
  g_dir_close(d);
  return total;
}

std::string mib(long long bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

void checkSpace(const std::string& staging, long long needed) {
  gchar* parent = g_path_get_dirname(staging.c_str());
  std::string where = parent;
  g_free(parent);
  struct statvfs fs{};
  if (statvfs(where.c_str(), &fs) != 0) return;
  long long free = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  if (needed > free)
    throw Refused("espaco insuficiente em " + where + ": a atualizacao precisa de " + mib(needed) +
                  " e ha " + mib(free) + " livres");
}

void syncTree(const std::string& staging) {
  int fd = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

}  // namespace

// Builds `staging` (which must not exist yet, beside `dir` on its filesystem)
// from `dir` and `archive`. Null on success, else the reason (g_free it);
// a failed or cancelled attempt leaves no staging folder behind.
extern "C" G_MODULE_EXPORT char* quolt_stage_update(const char* archive, const char* dir, const char* staging,
                                                    GCancellable* cancel) {
  bool made = false;
  try {
    Plan plan = check(archive, cancel);
    // A margin for the folders' own blocks and what others write meanwhile.
    checkSpace(staging, plan.bytes + treeBytes(dir, "", plan) + (8LL << 20));
    struct stat st{};
    if (stat(dir, &st) != 0) throw Refused(std::string("nao consegui ler a pasta ") + dir);
    if (mkdir(staging, 0700) != 0) writeFailed(staging, errno);
    made = true;
    copyKept(dir, staging, "", plan, cancel);
    extract(archive, staging, cancel);
    chmod(staging, st.st_mode & 0777);
    syncTree(staging);
    checkCancel(cancel);
    return nullptr;
  } catch (const std::exception& e) {
    if (made) removeTree(staging);
    return g_strdup(e.what());
  }
}

// Removes a staging or replaced folder, its links never followed.
extern "C" G_MODULE_EXPORT void quolt_remove_tree(const char* path) { removeTree(path); }
