#include "utils/WholeFile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

CWholeFileWriter::CWholeFileWriter(const std::string& path) : m_Path(path) {
  std::vector<char> name(path.begin(), path.end());
  const char kSuffix[] = ".tmp-XXXXXX";
  name.insert(name.end(), kSuffix, kSuffix + sizeof(kSuffix));
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    m_Error = "cannot make a temporary file beside \"" + path + "\": " + strerror(errno);
    return;
  }
  m_Temporary = name.data();
  // mkstemp makes the file for its owner alone; these files are no secret.
  fchmod(fd, 0644);
  m_pFile = fdopen(fd, "wb");
  if (!m_pFile) {
    Fail("open");
    close(fd);
    unlink(m_Temporary.c_str());
  }
}

CWholeFileWriter::~CWholeFileWriter() {
  if (m_pFile) fclose(m_pFile);
  if (!m_bCommitted && !m_Temporary.empty()) unlink(m_Temporary.c_str());
}

void CWholeFileWriter::Fail(const char* step) {
  if (m_Error.empty())
    m_Error = std::string("cannot ") + step + " \"" + (m_Temporary.empty() ? m_Path : m_Temporary) +
              "\": " + strerror(errno ? errno : EIO);
}

bool CWholeFileWriter::Commit() {
  if (!m_pFile) return false;
  errno = 0;
  bool ok = true;
  if (fflush(m_pFile) != 0 || ferror(m_pFile)) ok = false, Fail("write");
  if (ok && fsync(fileno(m_pFile)) != 0) ok = false, Fail("sync");
  const int closed = fclose(m_pFile);
  m_pFile = nullptr;
  if (ok && closed != 0) ok = false, Fail("close");
  if (ok && rename(m_Temporary.c_str(), m_Path.c_str()) != 0) ok = false, Fail("rename");
  m_bCommitted = ok;
  if (!ok) unlink(m_Temporary.c_str());
  return ok;
}

bool WriteFileWhole(const std::string& path, const void* data, size_t size, std::string* error) {
  CWholeFileWriter writer(path);
  bool ok = writer.File() != nullptr;
  if (ok && size > 0) ok = fwrite(data, 1, size, writer.File()) == size;
  ok = writer.Commit() && ok;
  if (!ok && error) *error = writer.Error().empty() ? "cannot write \"" + path + "\"" : writer.Error();
  return ok;
}
