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

// Gets through while the automatic run's percentage shows (and ends it).
bool mentions_failure_or_cancel(const std::string& message) {
  return is_failure_note(message) || contains(ascii_lower(message), "cancel");
}

// A stage's own work (computing, drawing) weighs as much as half a request:
// a stage that asks nothing still gets a sliver of the bar.
constexpr double kStageWorkRequests = 0.5;
// A stage that asks for more than it expected: a couple more are assumed.
constexpr int kMoreRequestsGuess = 2;

// The product notice. Beside the status text (the main window) it is one
// line that asks for the width of its whole text and, in a narrower footer,
// is cut with "…", the whole text in its tooltip. Alone in the footer (the
// sign-in page, where it is read before credentials are entered) it wraps.
class FooterNotice final : public ElidedLabel {
 public:
  using ElidedLabel::ElidedLabel;
  void set_one_line(bool one_line) {
    one_line_ = one_line;
    setWordWrap(!one_line);
    updateGeometry();
    update();
  }
  QSize sizeHint() const override { return QLabel::sizeHint(); }
  QSize minimumSizeHint() const override {
    return one_line_ ? ElidedLabel::minimumSizeHint() : QLabel::minimumSizeHint();
  }

 protected:
  bool event(QEvent* event) override { return one_line_ ? ElidedLabel::event(event) : QLabel::event(event); }
  void paintEvent(QPaintEvent* event) override {
    one_line_ ? ElidedLabel::paintEvent(event) : QLabel::paintEvent(event);
  }

 private:
  bool one_line_ = true;
};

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

  lbl_footer_ = new FooterNotice(QString::fromStdString(tunables().settings.product_notice), content);
  lbl_footer_->setObjectName(QStringLiteral("lbl_footer"));
  lbl_footer_->setAlignment(Qt::AlignCenter);
  lbl_footer_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  QFont font = lbl_footer_->font();
  font.setPointSize(10);
  lbl_footer_->setFont(font);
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

  // The status column keeps room for a loading text with its time left
  // beside the bar; the notice takes what is left between it and a column
  // as wide on the right, so it stays centred.
  const QFontMetrics status_metrics(lbl_status_->font());
  status_room_ = status_metrics.horizontalAdvance(QStringLiteral("Loading: 99.9% \u00b7 about 10 min left")) +
                 bar_progress_->width() + 16;

  footer_grid_->addWidget(lbl_status_, 0, 0);
  footer_grid_->addWidget(bar_progress_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  footer_grid_->addWidget(lbl_footer_, 0, 1);
  footer_grid_->addWidget(footer_spacer_, 0, 2, Qt::AlignRight);
  set_footer_columns(true);
}

void StatusLine::set_footer_columns(bool status_shown) {
  footer_grid_->setColumnStretch(0, status_shown ? 1 : 0);
  footer_grid_->setColumnStretch(1, status_shown ? 0 : 1);
  footer_grid_->setColumnStretch(2, status_shown ? 1 : 0);
  footer_grid_->setColumnMinimumWidth(0, status_shown ? status_room_ : 0);
  footer_grid_->setColumnMinimumWidth(2, status_shown ? status_room_ : 0);
  static_cast<FooterNotice*>(lbl_footer_)->set_one_line(status_shown);
}

void StatusLine::_set_status_bar_visible(bool visible) {
  if (visible == _status_bar_visible()) return;
  if (visible) {
    footer_grid_->addWidget(lbl_status_, 0, 0);
    footer_grid_->addWidget(footer_spacer_, 0, 2, Qt::AlignRight);
    lbl_status_->show();
    footer_spacer_->show();
  } else {
    footer_grid_->removeWidget(lbl_status_);
    footer_grid_->removeWidget(footer_spacer_);
    lbl_status_->hide();
    footer_spacer_->hide();
  }
  set_footer_columns(visible);
}

bool StatusLine::_status_bar_visible() const { return !lbl_status_->isHidden(); }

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

void StatusLine::set_status_from_job(const std::string& message, bool force, bool note,
                                     const std::string& view_key) {
  if (status_passes(message, force, note))
    runner_._ui([this, message, view_key] { show_status_now(message, view_key); });
}

void StatusLine::_set_view_status(const std::string& view_key, const std::string& message) {
  set_status_from_job(message, false, is_failure_note(message), view_key);
}

void StatusLine::view_redrawn(const std::string& view_key, bool has_rows) {
  if (has_rows && !status_view_key_.empty() && status_view_key_ == view_key) _set_status_now("Ready.");
}

void StatusLine::tab_shown() {
  if (!status_view_key_.empty()) _set_status_now("Ready.");
}

void StatusLine::post_result(std::function<void()> apply, std::optional<std::string> status) {
  if (runner_.stale_job()) return;
  if (status && !status_passes(*status, false, is_failure_note(*status))) status.reset();
  runner_._ui([this, apply = std::move(apply), status = std::move(status)] {
    if (apply) apply();
    if (status) _set_status_now(*status);
  });
}

void StatusLine::_set_status_now(const std::string& message) { show_status_now(message, {}); }

void StatusLine::show_status_now(const std::string& message, const std::string& view_key) {
  status_view_key_ = view_key;
  lbl_status_->setText(QString::fromStdString(message));
}

// ---- Automatic-run percentage ------------------------------------------------

StatusLine::AutoRunProgress StatusLine::_auto_run_progress() const {
  std::lock_guard lock(progress_mutex_);
  return progress_;
}

int StatusLine::AutoRunProgress::requests_left() const {
  return std::max(0, requests_expected - requests_answered) + std::max(0, requests_after);
}

void StatusLine::_show_auto_run_percent(double percent) {
  percent = std::clamp(percent, 0.0, 100.0);
  std::optional<int> requests_left;
  std::string text;
  {
    std::lock_guard lock(progress_mutex_);
    progress_.percent = percent;
    if (progress_.weighted) requests_left = progress_.requests_left();
    text = caption_.empty() ? _format_loading_percent(percent) : caption_;
  }
  const double pace = tunables().pace_seconds;
  if (requests_left && pace > 0) text += " \u00b7 " + _format_time_left(*requests_left * pace);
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

void StatusLine::lay_out_stage_locked(int count) {
  const double from = progress_.percent;
  const double own = std::max(0, count) + kStageWorkRequests;
  const double rest = std::max(0, progress_.requests_after) + kStageWorkRequests * std::max(0, progress_.stages_after);
  progress_.stage_start = from;
  progress_.stage_end = from + (100.0 - from) * own / (own + rest);
  progress_.requests_expected = std::max(0, count);
  progress_.requests_answered = 0;
}

void StatusLine::_start_auto_run_stage(const std::string& stage_name, int completed, int total,
                                       std::optional<StageRequestEstimate> estimate) {
  (void)stage_name;
  if (total <= 0) return;
  const double t = std::max(1, total);
  const double c = std::clamp<double>(completed, 0, t);
  double show = 0.0;
  {
    std::lock_guard lock(progress_mutex_);
    progress_.weighted = estimate.has_value();
    progress_.steps_total = 1.0;
    progress_.steps_done = 0.0;
    progress_.active = true;
    if (estimate) {
      progress_.stage_index = static_cast<int>(c);
      progress_.requests_after = std::max(0, estimate->after);
      progress_.stages_after = std::max(0, estimate->stages_after);
      lay_out_stage_locked(estimate->stage);
    } else {
      progress_.stage_start = c / t * 100.0;
      progress_.stage_end = std::max(progress_.stage_start, std::min(c + 1.0, t) / t * 100.0);
      if (progress_.percent < progress_.stage_start) progress_.percent = progress_.stage_start;
    }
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
    if (progress_.weighted) return;  // its answered requests are its steps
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
    end_percentage();
    return;
  }
  const double t = std::max(1, total);
  const double c = std::clamp<double>(completed, 0, t);
  double percent = std::clamp(c / t * 100.0, 0.0, 100.0);
  bool active = false;
  {
    std::lock_guard lock(progress_mutex_);
    if (progress_.weighted && c < t) {
      // A finished stage fills its share; one put back for another attempt
      // leaves the percentage where it is.
      percent = progress_.percent;
      if (c > progress_.stage_index) {
        percent = std::max(percent, progress_.stage_end);
        progress_.requests_expected = 0;
        progress_.requests_answered = 0;
      }
    } else if (!(c < t)) {
      progress_.weighted = false;
    }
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
    end_percentage();
  }
}

void StatusLine::end_percentage() {
  set_status_from_job("", true, false);
  runner_._ui([this] { _hide_progress_bar(); });
}

void StatusLine::move_weighted_stage(const std::function<double()>& move) {
  if (runner_.stale_job()) return;
  double show = 0.0;
  bool active = false;
  {
    std::lock_guard lock(progress_mutex_);
    if (!progress_.weighted || !(progress_.stage_end > progress_.stage_start)) return;
    show = move();
    active = progress_.active;
    // An error shown meanwhile keeps the text; the count goes on.
    if (!active) progress_.percent = show;
  }
  if (active) _show_auto_run_percent(show);
}

void StatusLine::auto_run_requests_expected(int count) {
  move_weighted_stage([this, count] {
    lay_out_stage_locked(count);
    return progress_.percent;
  });
}

void StatusLine::auto_run_request_answered() { advance_by_request(1.0); }

void StatusLine::auto_run_extra_wait_passed() { advance_by_request(0.5); }

void StatusLine::advance_by_request(double part) {
  move_weighted_stage([this, part] {
    if (progress_.requests_answered >= progress_.requests_expected) lay_out_stage_locked(kMoreRequestsGuess);
    // A whole request is counted; a part only moves the percentage.
    if (part >= 1.0) ++progress_.requests_answered;
    const double reached = progress_.requests_answered + (part >= 1.0 ? 0.0 : part);
    const double span = progress_.stage_end - progress_.stage_start;
    return std::max(progress_.percent, progress_.stage_start + span * reached / (progress_.requests_expected + 1.0));
  });
}

}  // namespace corvane
