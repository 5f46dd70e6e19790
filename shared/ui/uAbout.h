// The About dialog both programs contain: logo, name and version, notice,
// terms and web address, and a button that copies the address.
//
// One instance is created hidden at program start and lives as long as the
// program. It is modeless and stays on top; OK and the close box only hide
// it, so it can be shown again any number of times (kv::ShowDialog).
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;

namespace kv {

// Fixed texts of the dialog, the same in both programs.
inline constexpr const char* AboutVersionText = "Kravlon Compiler Version 1.3 (beta)";
inline constexpr const char* AboutNoticeText = "(c) 2026 the Kravlon authors";
inline constexpr const char* AboutTermsText = "Free software: share it freely.";
inline constexpr const char* AboutMoreInfoText = "For more information see:";
inline constexpr const char* AboutUrl = "https://kravlon.org/";

// The product logo, 158 x 106 pixels, drawn the same way every time.
QPixmap KravlonLogo();

class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmAbout(QWidget* parent = nullptr);

  QFrame* Panel1;
  QLabel* imgLogo;
  QLabel* lblKravlon;
  QLabel* lblNotice;
  QLabel* lblMoreInfo;
  QPushButton* btnOk;
  QLabel* lblFree;
  QLabel* lblURL;
  QPushButton* btnCopyURL;

  void btnOkClick();
  void btnCopyURLClick();
};

}  // namespace kv
