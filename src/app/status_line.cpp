#include "app/status_line.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/elided_label.hpp"
#include "app/job_runner.hpp"
#include "app/runner_shared.hpp"
#include "config/tunables.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

// A failure note: stays in the status line when its job ends.
bool is_failure_note(const std::string& message) {
  const std::string text = ascii_lower(message);
  return contains(text, "error") || contains(text, "fail");
}

bool mentions_failure_or_cancel(const std::string& message) {
  const std::string text = ascii_lower(trim_copy(message));
  return contains(text, "error") || contains(text, "fail") || contains(text, "cancel");
}

}  // namespace

StatusLine::StatusLine(QWidget* window, JobRunner& runner) : runner_(runner) {
  footer_frame_ = new QFrame(window);
  footer_frame_->setObjectName(QStringLiteral("footer_frame"));
  auto* outer = new QVBoxLayout(footer_frame_);
  outer->setContentsMargins(8, 6, 8, 6);
  outer->setSpacing(4);
  auto* separator = new QFrame(footer_frame_);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  outer->addWidget(separator);

  auto* content = new QWidget(footer_frame_);
  footer_grid_ = new QGridLayout(content);
  footer_grid_->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(content);

  // Long texts are cut with "…" (whole in the tooltip) so they never widen the window.
  lbl_status_ = new ElidedLabel(QStringLiteral("Ready."), content);
  lbl_status_->setObjectName(QStringLiteral("lbl_status"));
  lbl_status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  lbl_footer_ = new QLabel(QString::fromStdString(tunables().settings.product_notice), content);
  lbl_footer_->setObjectName(QStringLiteral("lbl_footer"));
  lbl_footer_->setAlignment(Qt::AlignCenter);
  lbl_footer_->setWordWrap(true);
  QFont font = lbl_footer_->font();
  font.setPointSize(10);
  lbl_footer_->setFont(font);
  // A wrapped label asks for little width; give the notice room for a line
  // or two, leaving the outer columns to the status text.
  lbl_footer_->setMinimumWidth(std::min(QFontMetrics(font).horizontalAdvance(lbl_footer_->text()) + 8, 480));
  // The desktop's own text colour: readable on light and dark palettes.
  lbl_footer_->setStyleSheet(QStringLiteral("padding: 2px 0px;"));

  footer_spacer_ = new QLabel(QString(), content);
  footer_spacer_->setObjectName(QStringLiteral("footer_spacer"));

  bar_progress_ = new QProgressBar(content);
  bar_progress_->setObjectName(QStringLiteral("bar_progress"));
  bar_progress_->setRange(0, 1000);
  bar_progress_->setTextVisible(false);
  bar_progress_->setFixedSize(120, 8);
  bar_progress_->hide();

  footer_grid_->addWidget(lbl_status_, 0, 0);
  footer_grid_->addWidget(bar_progress_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  footer_grid_->addWidget(lbl_footer_, 0, 1);
  footer_grid_->addWidget(footer_spacer_, 0, 2, Qt::AlignRight);
  footer_grid_->setColumnStretch(0, 1);
  footer_grid_->setColumnStretch(1, 0);
  footer_grid_->setColumnStretch(2, 1);
  status_bar_visible_ = true;
}

void StatusLine::_set_status_bar_visible(bool visible) {
  if (visible == status_bar_visible_) return;
  status_bar_visible_ = visible;
  if (visible) {
    footer_grid_->addWidget(lbl_status_, 0, 0);
    footer_grid_->addWidget(footer_spacer_, 0, 2, Qt::AlignRight);
    lbl_status_->show();
    footer_spacer_->show();
    footer_grid_->setColumnStretch(0, 1);
    footer_grid_->setColumnStretch(1, 0);
    footer_grid_->setColumnStretch(2, 1);
  } else {
    footer_grid_->removeWidget(lbl_status_);
    footer_grid_->removeWidget(footer_spacer_);
    lbl_status_->hide();
    footer_spacer_->hide();
    footer_grid_->setColumnStretch(0, 0);
    footer_grid_->setColumnStretch(1, 1);
    footer_grid_->setColumnStretch(2, 0);
  }
}

std::string StatusLine::var_status() const { return lbl_status_->text().toStdString(); }

// ---- Status text ------------------------------------------------------------

void StatusLine::_set_status(const std::string& message, bool force) {
  set_status_from_job(message, force, is_failure_note(message));
}

void StatusLine::_set_note(const std::string& message, bool force) { set_status_from_job(message, force, true); }

bool StatusLine::status_passes(const std::string& message, bool force, bool note) {
  if (runner_.stale_job() || JobRunner::quiet_job()) return false;
  if (JobContext* job = current_job_context()) job->last_status_is_note = note;
  if (!force) {
    std::lock_guard lock(progress_mutex_);
    if (progress_.active) {
      if (!mentions_failure_or_cancel(message)) return false;
      progress_.active = false;
    }
  }
  return force || !_should_suppress_status(message);
}

void StatusLine::set_status_from_job(const std::string& message, bool force, bool note) {
  if (status_passes(message, force, note)) runner_._ui([this, message] { _set_status_now(message); });
}

void StatusLine::post_result(std::function<void()> apply, std::optional<std::string> status) {
  if (runner_.stale_job()) return;
  if (status && !status_passes(*status, false, is_failure_note(*status))) status.reset();
  runner_._ui([this, apply = std::move(apply), status = std::move(status)] {
    if (apply) apply();
    if (status) _set_status_now(*status);
  });
}

void StatusLine::_set_status_now(const std::string& message) { lbl_status_->setText(QString::fromStdString(message)); }

// ---- Automatic-run percentage ------------------------------------------------

StatusLine::AutoRunProgress StatusLine::_auto_run_progress() const {
  std::lock_guard lock(progress_mutex_);
  return progress_;
}

void StatusLine::_show_auto_run_percent(double percent) {
  percent = std::clamp(percent, 0.0, 100.0);
  {
    std::lock_guard lock(progress_mutex_);
    progress_.percent = percent;
  }
  std::string text;
  {
    std::lock_guard lock(progress_mutex_);
    text = caption_.empty() ? _format_loading_percent(percent) : caption_;
  }
  // The bar and the text change in the same step.
  if (status_passes(text, true, false)) {
    runner_._ui([this, text, percent] {
      _set_status_now(text);
      _show_progress_bar(percent);
    });
  }
}

void StatusLine::set_auto_run_caption(const std::string& caption) {
  bool showing = false;
  {
    std::lock_guard lock(progress_mutex_);
    caption_ = caption;
    showing = progress_.active;
  }
  if (caption.empty()) return;
  if (showing) {
    _show_auto_run_percent(_auto_run_progress().percent);
  } else {
    _set_status(caption, true);
  }
}

void StatusLine::_show_progress_bar(double percent) {
  bar_progress_->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 99.9) * 10.0)));
  bar_progress_->show();
}

void StatusLine::_hide_progress_bar() { bar_progress_->hide(); }

void StatusLine::_start_auto_run_stage(const std::string& stage_name, int completed, int total) {
  (void)stage_name;
  if (total <= 0) return;
  const double t = std::max(1, total);
  const double c = std::clamp<double>(completed, 0, t);
  double show = 0.0;
  {
    std::lock_guard lock(progress_mutex_);
    progress_.stage_start = c / t * 100.0;
    progress_.stage_end = std::max(progress_.stage_start, std::min(c + 1.0, t) / t * 100.0);
    progress_.steps_total = 1.0;
    progress_.steps_done = 0.0;
    progress_.active = true;
    if (progress_.percent < progress_.stage_start) progress_.percent = progress_.stage_start;
    show = progress_.percent;
  }
  _set_status_bar_visible(true);
  _show_auto_run_percent(show);
}

void StatusLine::update_auto_run_stage_progress(double completed, std::optional<double> total) {
  if (runner_.stale_job() || JobRunner::quiet_job()) return;
  double show = 0.0;
  {
    std::lock_guard lock(progress_mutex_);
    if (!progress_.active) return;
    if (total && *total > 0) progress_.steps_total = *total;
    const double span = progress_.stage_end - progress_.stage_start;
    if (span <= 0) return;
    progress_.steps_done = std::clamp(completed, 0.0, progress_.steps_total);
    const double fraction = std::min(progress_.steps_done / progress_.steps_total, 0.98);
    double candidate = progress_.stage_start + span * fraction;
    double cap = progress_.stage_end - std::max(0.2, span * 0.05);
    if (!(cap > progress_.stage_start)) cap = progress_.stage_end - 0.1;
    candidate = std::min(candidate, cap);
    if (candidate <= progress_.percent) {
      candidate = std::min(cap, progress_.percent + std::max(0.1, span * 0.02));
    }
    candidate = std::max(progress_.stage_start, candidate);
    show = candidate;
  }
  _show_auto_run_percent(show);
}

void StatusLine::_set_auto_run_progress(int completed, int total) {
  if (runner_.stale_job()) return;
  if (total <= 0) {
    {
      std::lock_guard lock(progress_mutex_);
      progress_ = AutoRunProgress{};
    }
    set_status_from_job("", true, false);
    runner_._ui([this] { _hide_progress_bar(); });
    return;
  }
  const double t = std::max(1, total);
  const double c = std::clamp<double>(completed, 0, t);
  const double percent = std::clamp(c / t * 100.0, 0.0, 100.0);
  bool active = false;
  {
    std::lock_guard lock(progress_mutex_);
    progress_.steps_total = 1.0;
    progress_.steps_done = 0.0;
    progress_.stage_start = percent;
    progress_.stage_end = percent;
    progress_.active = c < t;
    active = progress_.active;
    if (!active) progress_.percent = 0.0;
  }
  if (active) {
    _show_auto_run_percent(percent);
  } else {
    set_status_from_job("", true, false);
    runner_._ui([this] { _hide_progress_bar(); });
  }
}

}  // namespace corvane
