// The main function of every test program.
//
// CTest runs one test case per process and counts a test as skipped when its
// output holds "[  SKIPPED ]". GoogleTest prints that line also for the tests
// of a suite whose set-up failed, which would turn a failure into a skip. The
// printer below passes everything on to GoogleTest's own printer, except that
// such tests are reported as failed and a failed run's summary lists no skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using testing::TestEventListener;

class SetUpFailureAwarePrinter : public TestEventListener {
 public:
  explicit SetUpFailureAwarePrinter(TestEventListener* inner) : inner_(inner) {}

  void OnTestProgramStart(const testing::UnitTest& u) override { inner_->OnTestProgramStart(u); }
  void OnTestIterationStart(const testing::UnitTest& u, int i) override { inner_->OnTestIterationStart(u, i); }
  void OnEnvironmentsSetUpStart(const testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpStart(u); }
  void OnEnvironmentsSetUpEnd(const testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpEnd(u); }
  void OnTestSuiteStart(const testing::TestSuite& s) override { inner_->OnTestSuiteStart(s); }
  void OnTestStart(const testing::TestInfo& t) override { inner_->OnTestStart(t); }
  void OnTestPartResult(const testing::TestPartResult& r) override { inner_->OnTestPartResult(r); }
  void OnTestEnd(const testing::TestInfo& t) override {
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (t.result()->Skipped() && suite && suite->ad_hoc_test_result().Failed()) {
      std::printf("[  FAILED  ] %s.%s (the suite's set-up failed)\n", t.test_suite_name(), t.name());
      std::fflush(stdout);
      return;
    }
    inner_->OnTestEnd(t);
  }
  void OnTestSuiteEnd(const testing::TestSuite& s) override { inner_->OnTestSuiteEnd(s); }
  void OnEnvironmentsTearDownStart(const testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownStart(u); }
  void OnEnvironmentsTearDownEnd(const testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownEnd(u); }
  void OnTestIterationEnd(const testing::UnitTest& u, int i) override {
    if (u.Passed()) {
      inner_->OnTestIterationEnd(u, i);
      return;
    }
    std::printf("[==========] %d tests ran.\n[  FAILED  ] %d failed tests, %d failed test suites.\n",
                u.test_to_run_count(), u.failed_test_count(), u.failed_test_suite_count());
    std::fflush(stdout);
  }
  void OnTestProgramEnd(const testing::UnitTest& u) override { inner_->OnTestProgramEnd(u); }

 private:
  std::unique_ptr<TestEventListener> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  if (printer) listeners.Append(new SetUpFailureAwarePrinter(printer));
  return RUN_ALL_TESTS();
}
