// The month calendar: a Qt calendar holding one selected day, read and set as SYSTEMTIME.
#include <QCalendarWidget>
#include <QDate>
#include <QSignalBlocker>

#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

// Wraps a QCalendarWidget as a window of kind MonthCal. The widget itself holds the selected day,
// so both messages, the text dump and the simulated pick go through it. Build must run before any
// of them, since Calendar() is null until then. MCM_SETCURSEL changes the day silently, while
// UserPickDate changes it and then notifies the parent.
class MonthCalImpl : public WindowImpl {
 public:
  MonthCalImpl() : WindowImpl(Kind::MonthCal) {}
  QCalendarWidget* Calendar() const { return dynamic_cast<QCalendarWidget*>(widget.data()); }
  void Build(QWidget* parentWidget) override {
    auto* c = new QCalendarWidget(parentWidget);
    c->setMinimumDate(QDate(1601, 1, 1));
    c->setSelectedDate(QDate::currentDate());
    widget = c;
  }
  const char* KindName() const override { return "monthcal"; }
  std::string DumpText() const override { return Calendar()->selectedDate().toString(Qt::ISODate).toStdString(); }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    switch (msg) {
      case MCM_GETCURSEL: {
        auto* t = reinterpret_cast<SYSTEMTIME*>(l);
        const QDate d = Calendar()->selectedDate();
        if (!t || !d.isValid()) return FALSE;
        *t = SYSTEMTIME{};
        t->wYear = static_cast<WORD>(d.year());
        t->wMonth = static_cast<WORD>(d.month());
        t->wDay = static_cast<WORD>(d.day());
        // Qt numbers Monday 1 to Sunday 7 and SYSTEMTIME numbers Sunday 0 to Saturday 6, so Sunday
        // becomes 7 % 7 = 0 and the rest stay.
        t->wDayOfWeek = static_cast<WORD>(d.dayOfWeek() % 7);
        return TRUE;
      }
      case MCM_SETCURSEL: {
        const auto* t = reinterpret_cast<const SYSTEMTIME*>(l);
        if (!t) return FALSE;
        const QDate d(t->wYear, t->wMonth, t->wDay);
        // An impossible date such as 31 February is invalid and leaves the selection alone.
        if (!d.isValid() || d < Calendar()->minimumDate()) return FALSE;
        QSignalBlocker block(Calendar());
        Calendar()->setSelectedDate(d);
        return TRUE;
      }
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
  bool UserPickDate(int year, int month, int day) override {
    const QDate d(year, month, day);
    if (!UserCanReach(this) || !d.isValid() || d < Calendar()->minimumDate()) return false;
    {
      QSignalBlocker block(Calendar());
      Calendar()->setSelectedDate(d);
    }
    // The parent hears only after the new day is in place, so its handler can read it with
    // MCM_GETCURSEL.
    NMHDR hdr{};
    hdr.code = MCN_SELECT;
    NotifyParent(&hdr);
    return true;
  }
};

}  // namespace

std::unique_ptr<WindowImpl> NewMonthCal() { return std::make_unique<MonthCalImpl>(); }

}  // namespace platform::ui
