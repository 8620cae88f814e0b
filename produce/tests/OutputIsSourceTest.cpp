// A production whose destination is one of its sources is refused before
// anything is written, whichever producer the request picks: the destination
// given as the source itself, as a link to it, as a hard link to it, as a
// path through a linked folder, or through a folder that does not exist
// followed by "..". The source keeps its bytes and no other file
// appears beside it.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "produce/PdceChecks.h"
#include "produce/WorkRoot.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipList.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

// Pairs each producer request with each way of naming its own source as the destination, and
// expects a logged refusal that leaves the folder as it was. A request's start function builds a
// work object, runs it to its end through a recorder and parks it in vectors owned by the test, so
// those vectors must outlive the requests. A spelling first makes any link it needs, and only then
// are the files counted. A second test calls the check directly, mostly to show that it does not
// refuse too much.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The iterator does not descend into linked folders, so an alias pointing back at its own parent
// cannot loop or count the source twice. A symbolic link to a file does count, since
// is_regular_file follows it: source.mkv and link.mkv give 2.
int FilesIn(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// Each spelling of the destination, made from the source's path.
struct Spelling {
  const char* name;
  // May create a link inside the folder, so it has to run before the files are counted.
  std::function<std::string(test::TempDir&, const std::string& source)> make;
};

std::vector<Spelling> Spellings() {
  return {
      {"itself", [](test::TempDir&, const std::string& s) { return s; }},
      {"symbolic link",
       [](test::TempDir& d, const std::string& s) {
         // extension() keeps its dot, so substr(1) turns ".mkv" into "mkv" and the link becomes
         // "link.mkv". A source without an extension would make substr throw.
         const std::string link = d.file("link." + std::filesystem::path(s).extension().string().substr(1));
         std::filesystem::create_symlink(s, link);
         return link;
       }},
      {"hard link",
       [](test::TempDir& d, const std::string& s) {
         const std::string link = d.file("hard." + std::filesystem::path(s).extension().string().substr(1));
         std::filesystem::create_hard_link(s, link);
         return link;
       }},
      {"linked folder",
       [](test::TempDir& d, const std::string& s) {
         const std::string folder = d.file("alias");
         // The alias lies in the very folder it points to, so alias/source.mkv reaches the source
         // through a different path text.
         std::filesystem::create_directory_symlink(std::filesystem::path(s).parent_path(), folder);
         return folder + "/" + std::filesystem::path(s).filename().string();
       }},
      // Its text reads as the source; the system finds no such folder.
      {"through a folder that does not exist",
       [](test::TempDir&, const std::string& s) {
         const std::filesystem::path p(s);
         return p.parent_path().string() + "/missing/../" + p.filename().string();
       }},
  };
}

struct Request {
  const char* name;
  const char* ext;
  // Starts the request on the source and destination; false when it was not started.
  std::function<bool(const QString& source, const QString& destination, test::Recorder& rec)> start;
};

// The returned functions hold references to both vectors, so these must live as long as the
// requests are used.
std::vector<Request> Requests(std::vector<std::unique_ptr<SWorkRoot>>& keep, std::vector<std::unique_ptr<SClipList>>& lists) {
  const auto join = [&keep, &lists](int family, int subType, int mediaL) {
    // The numbers are captured by value because this function outlives the call to join that made
    // it.
    return [&keep, &lists, family, subType, mediaL](const QString& source, const QString& destination,
                                                     test::Recorder& rec) {
      auto list = std::make_unique<SClipList>();
      list->Add(test::MakeClip(source, 0, 2000, 2000, mediaL, family));
      auto work = std::make_unique<SWorkLLess>();
      work->Dispatcher = MakeDirectDispatcher();
      work->Family = family;
      work->SubType = subType;
      work->DestinationPath = destination;
      work->ClipList = list.get();
      rec.Wire(work.get());
      const bool started = work->Start() && rec.WaitDone(*work);
      // The work holds only a raw pointer to the list. Moving the unique_ptr leaves the list at
      // its address, so that pointer stays good.
      lists.push_back(std::move(list));
      keep.push_back(std::move(work));
      return started;
    };
  };
  // These requests name their source by SourcePath and have no clip list, so the refusal must
  // cover that way of giving a source too.
  const auto tool = [&keep](int mode) {
    return [&keep, mode](const QString& source, const QString& destination, test::Recorder& rec) {
      auto work = std::make_unique<SWorkTComm>();
      work->ToolMode = mode;
      work->SourcePath = source;
      work->DestinationPath = destination;
      work->Dispatcher = MakeDirectDispatcher();
      rec.Wire(work.get());
      const bool started = work->Start() && rec.WaitDone(*work);
      keep.push_back(std::move(work));
      return started;
    };
  };
  return {
      {"stream-copy join", "mkv", join(9, 6, 4)},
      {"AVI join", "avi", join(1, 0, 1)},
      {"MP4 join", "mp4", join(5, 8, 3)},
      {"Windows Media join", "wmv", join(2, 1, 2)},
      {"AVI re-index", "avi", tool(0)},
      {"Windows Media rewrite", "wmv", tool(1)},
      {"reconstruction", "ts", tool(2)},
  };
}

TEST(OutputIsSource, EveryProducerRefusesItBeforeWriting) {
  test::UseEnglishLanguage();
  std::vector<std::unique_ptr<SWorkRoot>> keep;
  std::vector<std::unique_ptr<SClipList>> lists;
  for (const Request& request : Requests(keep, lists)) {
    for (const Spelling& spelling : Spellings()) {
      SCOPED_TRACE(std::string(request.name) + ", destination: " + spelling.name);
      // A fresh folder for each pair keeps link names from colliding and the counts independent.
      test::TempDir dir;
      // The content is plain text, not media.
      const std::string source = dir.write(std::string("source.") + request.ext, "the user's only copy");
      const std::string destination = spelling.make(dir, source);
      // Taken after the link is made: 2 for the symbolic and hard links, 1 for the other
      // spellings.
      const int before = FilesIn(dir.path());
      test::Recorder rec;
      if (!request.start(Q(source), Q(destination), rec)) {
        ADD_FAILURE() << "the request did not start";
        continue;
      }
      EXPECT_LT(rec.Result(), 0) << rec.LogText();
      // A negative result alone could come from any failure, such as unreadable media; the log
      // line ties it to this refusal.
      EXPECT_TRUE(rec.HasLog(test::Lang("Base", "Failure") + " : The output file is one of the source files."))
          << rec.LogText();
      EXPECT_EQ(test::ReadFileText(source), "the user's only copy");
      EXPECT_EQ(FilesIn(dir.path()), before);
    }
  }
}

TEST(OutputIsSource, OtherFilesInTheSameFolderAreNoSource) {
  test::TempDir dir;
  const std::string a = dir.write("a.mkv", "a");
  const std::string b = dir.write("b.mkv", "b");
  PdceClipList clips;
  auto clip = std::make_unique<SPdceClipInfo>();
  clip->FileName = Q(a);
  clips.push_back(std::move(clip));
  // An existing file beside the source is a valid destination as long as no clip names it.
  EXPECT_FALSE(IsOutputOneOfSources(Q(b), QString(), &clips));
  EXPECT_FALSE(IsOutputOneOfSources(Q(dir.file("new.mkv")), Q(dir.file("other.mkv")), &clips));
  EXPECT_TRUE(IsOutputOneOfSources(Q(dir.path() + "/./a.mkv"), QString(), &clips));
  // A source given by path alone must be matched even with no clip list.
  EXPECT_TRUE(IsOutputOneOfSources(Q(a), Q(a), nullptr));
}

}  // namespace
}  // namespace orv
