#pragma once
// QAbstractItemModelTester over models for the whole of a flow, not only their state at one
// moment: each tester lives as long as its model and checks every signal the model sends. Its
// complaints (warnings of the "qt.modeltest" category) are kept for the test to assert on,
// since the tester's own failure modes either only log or abort the process.

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QtGlobal>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class ModelCheck {
 public:
  ModelCheck() {
    std::lock_guard<std::mutex> lock(Mutex());
    outer_ = Current();
    Current() = this;
    previous_ = qInstallMessageHandler(&Handle);
  }
  ~ModelCheck() {
    std::lock_guard<std::mutex> lock(Mutex());
    qInstallMessageHandler(previous_);
    Current() = outer_;
  }
  ModelCheck(const ModelCheck&) = delete;
  ModelCheck& operator=(const ModelCheck&) = delete;

  // The tester checks the model's current state now and every change from here on.
  static void Watch(QAbstractItemModel* model) {
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Warning, model);
  }
  std::vector<std::string> Complaints() {
    std::lock_guard<std::mutex> lock(Mutex());
    return complaints_;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static ModelCheck*& Current() {
    static ModelCheck* current = nullptr;
    return current;
  }
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QtMessageHandler forward = nullptr;
    {
      std::lock_guard<std::mutex> lock(Mutex());
      ModelCheck* self = Current();
      if (!self) return;
      if (context.category && qstrcmp(context.category, "qt.modeltest") == 0) {
        self->complaints_.push_back(text.toStdString());
        return;
      }
      forward = self->previous_;
    }
    if (forward) forward(type, context, text);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }

  QtMessageHandler previous_ = nullptr;
  ModelCheck* outer_ = nullptr;  // a check that was running when this one began
  std::vector<std::string> complaints_;
};

}  // namespace testsupport
