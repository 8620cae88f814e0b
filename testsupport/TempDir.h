#pragma once
// A private temporary folder (0700) that is removed with everything in it when
// the object goes away.

#include <string>

namespace orv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Writes text (or bytes) into a file of the folder and answers its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);

// A UTF-8 path in the UTF-16 the Windows Media functions take file names in.
std::u16string U16(const std::string& path);

}  // namespace orv::test
