/*
 * Runs the annotator program as a child process and keeps at most one QProcess for it. Start fills
 * m_Process and empties it again on failure, so End and Pid take a null pointer to mean no child.
 * CheckButton uses the same Path as Start, so the button reflects the file that would be launched.
 */
#include "ui/AnnotatorChild.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLatin1Char>
#include <QLatin1String>
#include <QProcess>

#include <utility>

#include "base/Logging.h"
#include "ui/ControlPanelWindow.h"
#include "ui/CustomShapeButton.h"

namespace qvui {

namespace {

// Bound of the annotator's start, and of its end after SIGTERM and again after
// SIGKILL.
constexpr int kAnnotatorStartMs = 10000;
constexpr int kAnnotatorEndMs = 5000;

}  // namespace

AnnotatorChild::AnnotatorChild(QString folder) : m_Folder(std::move(folder)) {}

AnnotatorChild::~AnnotatorChild() { End(); }

QString AnnotatorChild::Path() const {
  QString folder = m_Folder;
  if (folder.isNull()) folder = QCoreApplication::applicationDirPath();
  return folder + QLatin1Char('/') + QLatin1String(kProgramName);
}

bool AnnotatorChild::Start() {
  m_Process = std::make_unique<QProcess>();
  m_Process->setProgram(Path());
  // The child's output goes straight to this process's own output and error streams, so nothing
  // gathers unread in the QProcess.
  m_Process->setProcessChannelMode(QProcess::ForwardedChannels);
  m_Process->start();
  if (m_Process->waitForStarted(kAnnotatorStartMs)) return true;
  LOG(LS_WARNING) << "Annotator failed to launch";
  m_Process.reset();
  return false;
}

void AnnotatorChild::End() {
  if (m_Process == nullptr) return;
  // A child that exited by itself leaves m_Process set, so its state decides whether signals are
  // needed.
  if (m_Process->state() != QProcess::NotRunning) {
    m_Process->terminate();
    if (!m_Process->waitForFinished(kAnnotatorEndMs)) {
      m_Process->kill();
      m_Process->waitForFinished(kAnnotatorEndMs);
    }
  }
  m_Process.reset();
}

int64_t AnnotatorChild::Pid() const {
  if (m_Process == nullptr || m_Process->state() == QProcess::NotRunning) return 0;
  return m_Process->processId();
}

void AnnotatorChild::CheckButton(ControlPanelWindow* window, const QString& notInstalled) const {
  if (window == nullptr || window->imAnnotator() == nullptr) return;
  const QString path = Path();
  const QFileInfo program(path);
  // A directory can carry the executable bit too, hence both tests.
  if (program.isFile() && program.isExecutable()) return;
  // A button that could only fail says so instead.
  window->imAnnotator()->setEnabled(false);
  window->imAnnotator()->setToolTip(notInstalled + QLatin1Char(' ') + QDir::toNativeSeparators(path));
}

}  // namespace qvui
