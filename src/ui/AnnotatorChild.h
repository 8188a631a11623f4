// The annotator program ("ZAZezuroduv" in the panel's annotator folder, else
// beside this executable) started as a child of a control panel. Only that child
// is ended, at exit or when its owner goes; X11 has no portable way to raise it,
// so a second start while it runs does nothing.
//
// Ownership: owned by its panel; it owns the child's QProcess.
//
// Threading: the GUI thread only. Start and End block, each within a bound.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class ControlPanelWindow;
class QProcess;

namespace qvui {

class AnnotatorChild {
 public:
  static constexpr char kProgramName[] = "ZAZezuroduv";

  // |folder| null: this executable's folder.
  explicit AnnotatorChild(QString folder);
  // Ends a running child.
  ~AnnotatorChild();
  AnnotatorChild(const AnnotatorChild&) = delete;
  AnnotatorChild& operator=(const AnnotatorChild&) = delete;

  // Where the program lies.
  QString Path() const;
  // Starts the program; true once it runs (within 10 s), false (logged) when it
  // cannot be started.
  bool Start();
  // Ends the child: SIGTERM, then SIGKILL after 5 s; nothing without one.
  void End();
  // The child's PID; 0 when none runs.
  int64_t Pid() const;
  // Without the program the annotator button of |window| (may be null) is
  // disabled and its tooltip says why: |notInstalled| and the program's path.
  void CheckButton(ControlPanelWindow* window, const QString& notInstalled) const;

 private:
  const QString m_Folder;
  std::unique_ptr<QProcess> m_Process;
};

}  // namespace qvui
