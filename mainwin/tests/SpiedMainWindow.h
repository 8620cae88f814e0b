#pragma once
// A fixture with a real main window whose command table runs no operation:
// every command that a control reaches is recorded as "handler<-sender"
// ("null" when no control sent it), and message boxes answer No.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <unistd.h>

#include <memory>

#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv::test {

class SpiedMainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureUiApp();
    previous_ = SetMessageBoxPresenter([](QWidget*, const QString&, const QString&, uint32_t) { return IDNO; });
    StartCommandLine.clear();
    w_ = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    w_->Commands().Spy = [this](const QString& handler, const CmdArgs& a) {
      calls_ << handler + QStringLiteral("<-") + (a.sender ? a.sender->objectName() : QStringLiteral("null"));
      return true;
    };
  }
  void TearDown() override {
    w_->Commands().Spy = nullptr;
    w_.reset();
    SetMessageBoxPresenter(previous_);
  }
  IsolatedEnv env_;
  MessageBoxPresenter previous_;
  std::unique_ptr<TORVEWin> w_;
  QStringList calls_;
};

}  // namespace orv::test
