#pragma once
// The "Contact Us" tab: the support contact details with copy buttons, the
// searchable FAQ loaded from the service backend, and the session's
// "Reconnect" and "Sign out" buttons.
//
// Threads. Everything runs on the interface thread except the FAQ load, a
// short-lived detached thread per load that touches no widget and no field
// and hands its outcome back through a mailbox; the request id makes late
// answers (after a reset or a newer load) harmless. A FAQ failure never
// reaches the automatic run: it is told in the FAQ area, the status line and,
// for an HTTP failure or an unreadable reply, an error box.
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tab.hpp"
#include "core/faq.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace corvane {

class TabContext;
class UiMailbox;

// The "Frequently Asked Questions" dialog: a search field and the entries
// it matches. Works on its own copy of the entries.
class FaqDialog : public QDialog {
 public:
  FaqDialog(QWidget* parent, std::vector<FaqEntry> entries, const std::optional<std::string>& last_updated);
  void render(const std::string& search);
  QLineEdit* ent_search = nullptr;
  QPushButton* btn_clear = nullptr;
  QLabel* lbl_updated = nullptr;
  QTextEdit* txt_body = nullptr;

 private:
  std::vector<FaqEntry> entries_;
};

// How a FAQ load failed.
struct FaqLoadFailure {
  enum class Kind { Connection, Http, Other } kind = Kind::Other;
  std::optional<int> status;
  std::string excerpt;  // first 300 characters of the reply body
  std::string message;
};

class ContactFeature final : public Tab {
 public:
  explicit ContactFeature(TabContext& app);
  ~ContactFeature() override;
  ContactFeature(const ContactFeature&) = delete;
  ContactFeature& operator=(const ContactFeature&) = delete;

  std::string title() const override { return "Contact Us"; }
  void build(QWidget* parent) override;
  // Drops the cached FAQ, ignores a load under way, closes the dialog and
  // enables the FAQ button (every sign-in and sign-out).
  void reset_caches() override;

  void copy_contact_email();
  void copy_contact_phone();
  void _open_faq();
  void _start_faq_fetch();
  void _on_faq_loaded(std::uint64_t request_id, const FaqDocument& document);
  void _on_faq_load_failed(std::uint64_t request_id, const FaqLoadFailure& failure);
  void _show_faq_dialog();
  void _set_faq_button_state(bool enabled);

  // The window, as far as the tab may reach it.
  TabContext& app;
  std::string var_email, var_phone;
  QPointer<QWidget> frm_root;
  QPointer<QLineEdit> ent_email, ent_phone;
  QPointer<QPushButton> btn_copy_email, btn_copy_phone, btn_faq, btn_reconnect, btn_sign_out;
  // The FAQ area under the button: what went wrong with the last load.
  QPointer<QLabel> lbl_faq_note;
  QPointer<FaqDialog> _faq_dialog;

  const std::vector<FaqEntry>& faq_entries() const { return _faq_entries; }
  bool faq_loading() const { return _faq_loading; }
  std::uint64_t faq_request_id() const { return _faq_request_id; }

 private:
  void copy_to_clipboard(const std::string& text, const std::string& failure_text);
  void set_faq_note(const std::string& text);

  std::vector<FaqEntry> _faq_entries;
  std::optional<std::string> _faq_last_updated;
  bool _faq_loading = false;
  std::uint64_t _faq_request_id = 0;
  std::shared_ptr<UiMailbox> mailbox_;
};

}  // namespace corvane
