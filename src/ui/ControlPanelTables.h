// The control panels' layout and text passes: the skin tables of the basic panel
// (Positions.dat sections "Background", "Play", ...) and of the admin panel
// ("AdminPanel_Background", "AdminPanel_Play", ...), and the text tables
// (FeatureSet.dat sections "PanelForm" and "AdminControlPanel").
//
// Layout: every control takes its frame and images whether or not it is
// visible; "Visible" only hides or shows it. Image buttons have the alpha test
// off. The basic panel's conference button is enabled exactly when visible; its
// attendee list takes its Top from "LoginCode". The admin panel's refresh button
// shows only with refresh scheme 1 and a visible section, and starts disabled.
// The conference-mode items take their titles from "MenuConferenceMode".
//
// Texts: menu items and the setup menu take their texts as titles, labels as
// plain text; the alert texts are kept in PanelTexts. Every image button takes
// its tool tip (the logo the product's name from "DiscoveryForm"; a disabled
// annotator keeps its own); play's and mute's two tool tips are kept in the
// window's StateTips for their looks. Run the text pass after
// the layout pass: it replaces the conference-mode items' titles.
//
// Threading: the GUI thread only.
#pragma once

#include <QString>

#include <map>

#include "ui/WindowTexts.h"

class AdminControlPanel;
class BasicPanel;

// What the admin panel's layout pass leaves for the window code.
struct AdminPanelLayout {
  // "MenuConferenceMode" "Title": the conference-mode header.
  QString MenuConferenceModeHeader = QStringLiteral("Conference Mode");
  // "AdminPanel_JoinerCount" "Type": how the joiner count is written.
  bool JoinerCountType = false;
};

void InitBasicPanelLayout(BasicPanel* panel,
                          const QString& skinFile = QStringLiteral("UI/Default/Positions.dat"));
// |adminPreviewRefreshScheme|: the panel's switch (the refresh button shows only at 1).
AdminPanelLayout InitAdminPanelLayout(AdminControlPanel* panel, int adminPreviewRefreshScheme,
                                      const QString& skinFile = QStringLiteral("UI/Default/Positions.dat"));

// The texts a panel keeps for its alerts and menus (English defaults until a
// text pass runs).
struct PanelTexts {
  QString ExtendMode = QStringLiteral("Extend Mode");
  QString MirrorMain = QStringLiteral("Main Display");
  QString MirrorExtend = QStringLiteral("Extend Display");
  QString ExitWarning = QStringLiteral("Do you really want to exit?");
  QString Yes = QStringLiteral("Yes");
  QString No = QStringLiteral("No");
  QString Warning = QStringLiteral("Warning");
  QString ErrorCode = QStringLiteral("Error Code :");
  QString Error = QStringLiteral("Error");
  // The error alert's text per code, -1 .. -8 ("-Generic error", ...).
  std::map<int, QString> ErrorTexts = DefaultPanelErrorTexts();
  // A start the receiver accepted and never ran (OVCServer's FeatureNotStartedEvent).
  QString ReceiverNotStarted = QStringLiteral("The receiver did not start the presentation.");
  // A pause (resume) the receiver accepted and did not carry out
  // (FeatureNotSuspendedEvent, FeatureNotResumedEvent).
  QString ReceiverNotPaused =
      QStringLiteral("The receiver did not pause the presentation; the screen is still being shown.");
  QString ReceiverNotResumed = QStringLiteral("The receiver did not resume the presentation; it is still paused.");
  // A resume never answered: the presentation is ended here.
  QString ReceiverNotResumedEnded =
      QStringLiteral("The receiver did not resume the presentation; the presentation has been stopped.");
  // A stop the receiver refused or never answered: the presentation is ended here.
  QString ReceiverNotStopped =
      QStringLiteral("The receiver did not stop the presentation; the presentation has been stopped here.");
  QString ChangeAdminPasswordWarning = QStringLiteral("Do you like to change the Admin password?");
  QString ResetAdminPasswordWarning = QStringLiteral("Do you want to reset admin password?");
  QString UsbBackChannelWarning = QStringLiteral("USB back channel control is not available in extend mode");
  // The annotator button's tool tip without its program (the path follows), and
  // the alert's text when no browser took a receiver's page (the address follows).
  QString AnnotatorNotInstalled = QStringLiteral("Annotator not installed: no program at");
  QString NoWebBrowserWarning =
      QStringLiteral("No web browser could be opened. Open this address in a browser by hand:");
  // Admin panel only.
  QString JoinerCounts = QStringLiteral("Joiners");
  QString JoinerCount = QStringLiteral("Joiner");
  QString DisableConferenceModeWarning = QStringLiteral("Do you really want to disable conference mode?");

  static std::map<int, QString> DefaultPanelErrorTexts();
};

// The text tables; the rows write into |panel| and |texts|, which must outlive
// the table.
TextWindow BasicPanelTexts(BasicPanel* panel, PanelTexts* texts);
TextWindow AdminPanelTexts(AdminControlPanel* panel, PanelTexts* texts);

// The text passes (through ResetLanguage of the window texts).
void ResetBasicPanelLanguage(BasicPanel* panel, PanelTexts* texts,
                             const QString& featureSetFile = QStringLiteral("UI/Default/FeatureSet.dat"));
void ResetAdminPanelLanguage(AdminControlPanel* panel, PanelTexts* texts,
                             const QString& featureSetFile = QStringLiteral("UI/Default/FeatureSet.dat"));
