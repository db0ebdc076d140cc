// List views, sliders, progress bars and tab controls.
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

// ---- list view (report mode) ----------------------------------------------------------------------

// The list keeps its rows itself: one record per row whose cells share one string, each cell ended by
// a '\0', so adding a row costs one allocation instead of an object per cell, and the view asks for
// a cell's text only when it shows it. Cells past a row's last stored one are empty.
struct ListRow {
  // Cells "ab" and "c" are stored as the five bytes a, b, '\0', c, '\0', so a cell's text cannot
  // hold a '\0' of its own.
  std::string cells;
  // The caller's own value from LVIF_PARAM; it is returned and compared, not interpreted.
  LPARAM param = 0;
  bool notedSelected = false;  // the selection last reported to the parent
};

struct ListColumn {
  std::string heading;
  // Qt alignment flags, used for the column's header and its cells alike.
  int align = Qt::AlignLeft | Qt::AlignVCenter;
};

// Where cell `col` of a row starts and ends (its '\0'); npos when the row stores fewer cells.
std::pair<size_t, size_t> CellSpan(const std::string& cells, int col) {
  // With "ab\0c\0", column 1 skips the '\0' at 2 and yields {3, 4}; column 2 starts at 5, finds no
  // '\0' and yields npos. The scan begins at the row's first byte, so later columns cost more.
  size_t begin = 0;
  for (int c = 0; c < col; ++c) {
    size_t end = cells.find('\0', begin);
    if (end == std::string::npos) return {std::string::npos, std::string::npos};
    begin = end + 1;
  }
  size_t end = cells.find('\0', begin);
  if (end == std::string::npos) return {std::string::npos, std::string::npos};
  return {begin, end};
}

// The pointer leads into the row's own string and the text ends at that cell's '\0', so it holds
// only until the row is next changed. A negative or unstored column reads as empty.
const char* CellText(const ListRow& row, int col) {
  if (col < 0) return "";
  size_t begin = CellSpan(row.cells, col).first;
  return begin == std::string::npos ? "" : row.cells.c_str() + begin;
}

// Overwrites a stored cell or, for one past the end, first adds empty cells up to it. col must not
// be negative; the callers see to that. Storing "x" in column 3 of "ab\0" finds one stored cell,
// adds two empty ones and gives "ab\0\0\0x\0".
void StoreCell(ListRow& row, int col, const char* text) {
  auto [begin, end] = CellSpan(row.cells, col);
  if (begin == std::string::npos) {
    size_t stored = static_cast<size_t>(std::count(row.cells.begin(), row.cells.end(), '\0'));
    size_t length = std::strlen(text);
    // stored is at most col here, or CellSpan would have found the cell, so the unsigned
    // subtraction cannot wrap. Reserving the full size spares the appends a reallocation.
    row.cells.reserve(row.cells.size() + static_cast<size_t>(col) - stored + length + 1);
    row.cells.append(static_cast<size_t>(col) - stored, '\0');
    row.cells.append(text, length);
    row.cells.push_back('\0');
    return;
  }
  // end is the cell's own '\0', which stays in place, so the cells after it keep their numbers.
  row.cells.replace(begin, end - begin, text);
}

// Rows added while the list does not redraw are stored at once but shown to the view in one change
// when it redraws again (or anything else asks about the view): the view's own bookkeeping per
// change costs more than storing a row.
class ListModel : public QAbstractTableModel {
 public:
  explicit ListModel(QObject* parent) : QAbstractTableModel(parent) {}
  // Blocks of rows: appending never moves the rows already stored.
  std::deque<ListRow> rows;
  std::vector<ListColumn> columns;
  size_t shown = 0;  // rows the view knows of: the first ones

  // Reports shown, not rows.size(), because Qt must not see rows before beginInsertRows announces
  // them. A valid parent means a cell, and cells have no children.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(shown);
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= shown) return {};
    if (role == Qt::DisplayRole) return ToQt(CellText(rows[static_cast<size_t>(index.row())], index.column()));
    if (role == Qt::TextAlignmentRole && static_cast<size_t>(index.column()) < columns.size())
      return columns[static_cast<size_t>(index.column())].align;
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || static_cast<size_t>(section) >= columns.size()) return {};
    if (role == Qt::DisplayRole) return ToQt(columns[static_cast<size_t>(section)].heading);
    if (role == Qt::TextAlignmentRole) return columns[static_cast<size_t>(section)].align;
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
  }

  // Pending rows are announced first, so that the row count is settled before the columns change.
  // Each row that stores a cell at this position then gets one more '\0' there: inserting at 1
  // turns "a\0b\0" into "a\0\0b\0". Shorter rows need nothing, as missing cells read as empty.
  void InsertColumn(int at, ListColumn column) {
    ShowAll();
    beginInsertColumns(QModelIndex(), at, at);
    columns.insert(columns.begin() + at, std::move(column));
    for (ListRow& r : rows) {
      size_t begin = CellSpan(r.cells, at).first;
      if (begin != std::string::npos) r.cells.insert(begin, 1, '\0');
    }
    endInsertColumns();
  }
  // The reverse of InsertColumn; c must be an existing column.
  void RemoveColumn(int c) {
    ShowAll();
    beginRemoveColumns(QModelIndex(), c, c);
    columns.erase(columns.begin() + c);
    for (ListRow& r : rows) {
      auto [begin, end] = CellSpan(r.cells, c);
      // The + 1 takes the cell's '\0' along; without it an empty cell would stay behind and the
      // later texts would sit one column too far right.
      if (begin != std::string::npos) r.cells.erase(begin, end - begin + 1);
    }
    endRemoveColumns();
  }
  // Announces the stored rows that the view does not know yet as a single insert. With shown at 2
  // and 5 rows stored it reports rows 2 to 4, since Qt's range includes its last row. With nothing
  // pending it sends no signal.
  void ShowAll() {
    if (shown == rows.size()) return;
    beginInsertRows(QModelIndex(), static_cast<int>(shown), static_cast<int>(rows.size()) - 1);
    shown = rows.size();
    endInsertRows();
  }
  // Keeps the rule that shown counts the first rows without gaps. With showNow false, a row at or
  // after shown is just stored; one that falls among the shown rows would shift them, so it is
  // announced at once.
  void InsertRow(int at, ListRow row, bool showNow) {
    if (!showNow && static_cast<size_t>(at) >= shown) {
      rows.insert(rows.begin() + at, std::move(row));
      return;
    }
    // With nothing left pending, the view's row numbers match rows, so the position means the same
    // to both.
    ShowAll();
    beginInsertRows(QModelIndex(), at, at);
    rows.insert(rows.begin() + at, std::move(row));
    shown = rows.size();
    endInsertRows();
  }
  // Pending rows are shown first because Qt can remove only a row it knows of; at must be a stored
  // row.
  void RemoveRow(int at) {
    ShowAll();
    beginRemoveRows(QModelIndex(), at, at);
    rows.erase(rows.begin() + at);
    shown = rows.size();
    endRemoveRows();
  }
  // A reset covers shown and pending rows alike, so ShowAll is not needed. The view also drops its
  // selection and current row.
  void Clear() {
    beginResetModel();
    rows.clear();
    shown = 0;
    endResetModel();
  }
  void SetCell(int row, int col, const char* text) {
    StoreCell(rows[static_cast<size_t>(row)], col, text);
    // The view asks for a pending row's text once the row is shown, so there is nothing to refresh
    // yet.
    if (static_cast<size_t>(row) >= shown) return;
    QModelIndex at = index(row, col);
    emit dataChanged(at, at, {Qt::DisplayRole});
  }
};

class ListViewImpl;

// Passes mouse releases and double clicks on to the parent as notifications, after Qt's own
// handling.
class ListViewWidget : public QTableView {
 public:
  explicit ListViewWidget(QWidget* parent) : QTableView(parent) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
};

// Answers list view messages from the model's rows and asks the Qt table about what it owns:
// selection, current row and column widths. Count and Row see every stored row, while the table
// may know fewer until ShowAllRows runs.
class ListViewImpl : public WindowImpl {
 public:
  ListViewImpl() : WindowImpl(Kind::ListView) {}
  // The row last clicked or set by LVM_SETSELECTIONMARK, or -1 for none. Inserts and deletes
  // adjust it so that it follows its row.
  int selectionMark = -1;
  DWORD exLv = 0;
  // Set while rows come and go: their selection is not a user's change to report.
  bool quiet = false;
  // Both belong to the widget; kept here because every message needs them.
  QPointer<QTableView> table;
  QPointer<ListModel> model;
  QTableView* Table() const { return table.data(); }
  ListModel* Model() const { return model.data(); }

  void Build(QWidget* parentWidget) override {
    HWND h = hwnd;
    auto* t = new ListViewWidget(parentWidget);
    table = t;
    // The model is a child of the table and goes away with it, which clears both QPointers.
    model = new ListModel(t);
    // setModel gives the table a new selection model, so the connection to that model below must
    // come later.
    t->setModel(model);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                : QAbstractItemView::ExtendedSelection);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setVisible(!(style & LVS_NOCOLUMNHEADER));
    t->horizontalHeader()->setHighlightSections(false);
    t->horizontalHeader()->setStretchLastSection(false);
    t->setShowGrid(false);
    t->setWordWrap(false);
    t->setFocusPolicy(Qt::StrongFocus);
    // Finds the control by its handle on each signal, since the object may be gone by then.
    QObject::connect(t->selectionModel(), &QItemSelectionModel::selectionChanged, [h] {
      auto* impl = dynamic_cast<ListViewImpl*>(Lookup(h));
      if (impl && !impl->quiet) impl->SelectionChanged();
    });
    widget = t;
  }
  void ApplyFont(const QFont& f) override {
    WindowImpl::ApplyFont(f);
    // Rows take their height from the vertical header even though it is hidden: a font 13 pixels
    // high gives rows of 17.
    if (QTableView* t = Table()) t->verticalHeader()->setDefaultSectionSize(QFontMetrics(f).height() + 4);
  }
  const char* KindName() const override { return "listview"; }
  int Count() const { return static_cast<int>(Model()->rows.size()); }
  int Columns() const { return static_cast<int>(Model()->columns.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  const ListRow& Row(int i) const { return Model()->rows[static_cast<size_t>(i)]; }
  // Gives -1 when no row is current, as an invalid index has row -1.
  int CurrentRow() const { return Table()->currentIndex().row(); }

  // One line per row with " | " between cells, so two rows of two cells read "a | b" and "c | d".
  // Pending rows are included.
  std::string DumpText() const override {
    std::string out;
    for (int r = 0; r < Count(); ++r) {
      if (r) out += "\n";
      for (int c = 0; c < Columns(); ++c) {
        if (c) out += " | ";
        out += CellText(Row(r), c);
      }
    }
    return out;
  }
  // Rows are selected whole, so column 0 answers for the row. Without columns there is no valid
  // index to ask with, hence the second form.
  bool Selected(int row) const {
    if (Columns() > 0) return Table()->selectionModel()->isSelected(Model()->index(row, 0));
    return Table()->selectionModel()->isRowSelected(row, QModelIndex());
  }
  // Compares each row with the state last reported and sends one LVN_ITEMCHANGED per difference,
  // in row order: moving the selection from row 5 to row 2 reports 2 as selected, then 5 as
  // deselected. Selections made by LVM_SETITEMSTATE come through here too.
  void SelectionChanged() {
    for (int r = 0; r < Count(); ++r) {
      bool now = Selected(r);
      ListRow& row = Model()->rows[static_cast<size_t>(r)];
      if (now == row.notedSelected) continue;
      // Recorded before the notification, because the handler may change the selection and enter
      // this method again; the same change would then be sent twice.
      row.notedSelected = now;
      NMLISTVIEW nm{};
      nm.hdr.code = LVN_ITEMCHANGED;
      nm.iItem = r;
      nm.uChanged = LVIF_STATE;
      nm.uNewState = now ? LVIS_SELECTED : 0;
      nm.uOldState = now ? 0 : LVIS_SELECTED;
      nm.lParam = row.param;
      NotifyParent(&nm.hdr);
      // The handler may have destroyed the list, and this object with it.
      if (!IsWindow(hwnd)) return;
    }
  }
  // A click on the empty area has row -1: the mark stays where it was, but the parent is still
  // told. A column of -1 is sent as 0.
  void SendClick(UINT code, int row, int col) {
    if (row >= 0) selectionMark = row;
    NMITEMACTIVATE nm{};
    nm.hdr.code = code;
    nm.iItem = row;
    nm.iSubItem = col < 0 ? 0 : col;
    NotifyParent(&nm.hdr);
  }
  // Selects or clears one row and asks for no change to the others; the Rows flag widens the
  // single index to the whole row.
  void SelectRow(int row, bool select) {
    if (!Valid(row)) return;
    Table()->selectionModel()->select(Model()->index(row, 0),
                                      (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                          QItemSelectionModel::Rows);
  }
  // Cuts the text to the buffer and returns its length without the '\0': "hello" into 4 bytes
  // gives "hel" and 3. length must be at least 1, which the callers check.
  static LRESULT CopyOut(const char* text, LPSTR buffer, int length) {
    int n = std::min(static_cast<int>(std::strlen(text)), length - 1);
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
  }
  // Messages that only store or read rows; any other first shows the view every stored row.
  static bool RowsOnly(UINT msg) {
    // Filling a list with redraw off needs just these, so rows pile up and reach the view in one
    // step at the first other message. A message added here must not use model indexes, since
    // pending rows have none.
    return msg == LVM_INSERTITEM || msg == LVM_SETITEMTEXT || msg == LVM_GETITEMTEXT || msg == LVM_GETITEMCOUNT ||
           msg == LVM_SETITEMCOUNT;
  }
  // Must run before anything selects, scrolls to or indexes a row, as the table cannot reach one
  // that is still pending.
  void ShowAllRows() {
    quiet = true;
    Model()->ShowAll();
    quiet = false;
  }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    QTableView* t = Table();
    ListModel* m = Model();
    if (!RowsOnly(msg)) ShowAllRows();
    switch (msg) {
      case LVM_INSERTCOLUMN: {
        auto* col = reinterpret_cast<const LVCOLUMN*>(l);
        if (!col) return -1;
        // An out-of-range position moves to the nearest end: 99 with three columns appends at 3.
        int at = std::clamp(static_cast<int>(w), 0, Columns());
        int fmt = (col->mask & LVCF_FMT) ? col->fmt : LVCFMT_LEFT;
        // The low two bits of the format hold the alignment; its other bits are flags and are
        // ignored here.
        int align = Qt::AlignVCenter | ((fmt & 3) == LVCFMT_RIGHT ? Qt::AlignRight : (fmt & 3) == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft);
        m->InsertColumn(at, {(col->mask & LVCF_TEXT) && col->pszText ? col->pszText : "", align});
        // The width can be set only after the insert, once the header has a section for the
        // column.
        if ((col->mask & LVCF_WIDTH) && col->cx >= 0) t->setColumnWidth(at, col->cx);
        return at;
      }
      case LVM_DELETECOLUMN: {
        int c = static_cast<int>(w);
        if (c < 0 || c >= Columns()) return FALSE;
        m->RemoveColumn(c);
        return TRUE;
      }
      case LVM_GETCOLUMNWIDTH:
        return (static_cast<int>(w) < Columns()) ? t->columnWidth(static_cast<int>(w)) : 0;
      case LVM_SETCOLUMNWIDTH: {
        int c = static_cast<int>(w);
        if (c < 0 || c >= Columns()) return FALSE;
        // A negative width, as the autosize values are, fits the column to its contents.
        if (l < 0)
          t->resizeColumnToContents(c);
        else
          t->setColumnWidth(c, static_cast<int>(l));
        return TRUE;
      }
      case LVM_INSERTITEM: {
        auto* item = reinterpret_cast<const LVITEM*>(l);
        if (!item) return -1;
        // A position past the end appends, so a caller may pass a very large iItem to add at the
        // bottom.
        int at = std::clamp(item->iItem, 0, Count());
        ListRow row;
        row.param = (item->mask & LVIF_PARAM) ? item->lParam : 0;
        // Without columns there is no cell to fill, so the text is dropped and the row keeps just
        // its param.
        if (Columns() > 0) {
          const char* text = (item->mask & LVIF_TEXT) && item->pszText ? item->pszText : "";
          // Room for the other cells too, guessed as long as the first: one allocation per row.
          row.cells.reserve((std::strlen(text) + 1) * static_cast<size_t>(Columns()));
          StoreCell(row, 0, text);
        }
        quiet = true;
        // With redraw off the row may stay pending; with it on the view learns of the row at once.
        m->InsertRow(at, std::move(row), redraw);
        quiet = false;
        // The marked row has moved down: with the mark at 3, an insert at 3 makes it 4.
        if (selectionMark >= at) ++selectionMark;
        return at;
      }
      case LVM_SETITEMTEXT: {
        auto* item = reinterpret_cast<const LVITEM*>(l);
        int row = static_cast<int>(w);
        // The column check also keeps StoreCell's rule that col is not negative.
        if (!item || !Valid(row) || item->iSubItem < 0 || item->iSubItem >= Columns()) return FALSE;
        m->SetCell(row, item->iSubItem, item->pszText ? item->pszText : "");
        return TRUE;
      }
      case LVM_SETITEM: {
        auto* item = reinterpret_cast<const LVITEM*>(l);
        if (!item || !Valid(item->iItem)) return FALSE;
        // Text, param and state are applied separately by mask; text for an unknown column is
        // skipped without stopping the other two.
        if ((item->mask & LVIF_TEXT) && item->iSubItem >= 0 && item->iSubItem < Columns())
          m->SetCell(item->iItem, item->iSubItem, item->pszText ? item->pszText : "");
        if (item->mask & LVIF_PARAM) m->rows[static_cast<size_t>(item->iItem)].param = item->lParam;
        // The same record is passed on, because LVM_SETITEMSTATE reads state and stateMask from
        // it.
        if (item->mask & LVIF_STATE) DefProc(LVM_SETITEMSTATE, static_cast<WPARAM>(item->iItem), l);
        return TRUE;
      }
      case LVM_GETITEMTEXT: {
        auto* item = reinterpret_cast<LVITEM*>(l);
        int row = static_cast<int>(w);
        if (!item || !item->pszText || item->cchTextMax <= 0) return 0;
        // An unknown row still writes an empty string, so the caller does not read a buffer that
        // was left unset.
        return CopyOut(Valid(row) ? CellText(Row(row), item->iSubItem) : "", item->pszText, item->cchTextMax);
      }
      case LVM_GETITEM: {
        auto* item = reinterpret_cast<LVITEM*>(l);
        if (!item || !Valid(item->iItem)) return FALSE;
        if ((item->mask & LVIF_TEXT) && item->pszText && item->cchTextMax > 0)
          CopyOut(CellText(Row(item->iItem), item->iSubItem), item->pszText, item->cchTextMax);
        if (item->mask & LVIF_PARAM) item->lParam = Row(item->iItem).param;
        // LVM_GETITEMSTATE takes the mask in lParam, so only the state bits asked for come back.
        if (item->mask & LVIF_STATE)
          item->state = static_cast<UINT>(DefProc(LVM_GETITEMSTATE, static_cast<WPARAM>(item->iItem), item->stateMask));
        return TRUE;
      }
      case LVM_DELETEITEM: {
        int row = static_cast<int>(w);
        if (!Valid(row)) return FALSE;
        quiet = true;
        m->RemoveRow(row);
        quiet = false;
        // Deleting the marked row clears the mark, and deleting a row above it moves it up: mark 5
        // with row 2 deleted gives 4.
        if (selectionMark == row) selectionMark = -1;
        else if (selectionMark > row) --selectionMark;
        return TRUE;
      }
      case LVM_DELETEALLITEMS: {
        quiet = true;
        m->Clear();
        quiet = false;
        selectionMark = -1;
        return TRUE;
      }
      case LVM_GETITEMCOUNT:
        return Count();
      case LVM_SETITEMCOUNT:
        return TRUE;
      case LVM_GETNEXTITEM: {
        int start = static_cast<int>(w);
        UINT flags = static_cast<UINT>(l);
        // The search begins after start, so -1 begins at row 0 and a result can be fed back in.
        // With rows 1 and 4 selected, LVNI_SELECTED calls with -1, 1 and 4 give 1, 4 and -1. When
        // both flags are set, a row must meet both.
        for (int r = std::max(start + 1, 0); r < Count(); ++r) {
          if ((flags & LVNI_SELECTED) && !Selected(r)) continue;
          if ((flags & LVNI_FOCUSED) && CurrentRow() != r) continue;
          return r;
        }
        return -1;
      }
      case LVM_SETITEMSTATE: {
        auto* item = reinterpret_cast<const LVITEM*>(l);
        if (!item) return FALSE;
        int row = static_cast<int>(w);
        // Touches only what stateMask names. NoUpdate moves the current row without changing the
        // selection, which the line before handles on its own.
        auto apply = [&](int r) {
          if (item->stateMask & LVIS_SELECTED) SelectRow(r, (item->state & LVIS_SELECTED) != 0);
          if ((item->stateMask & LVIS_FOCUSED) && (item->state & LVIS_FOCUSED))
            t->selectionModel()->setCurrentIndex(m->index(r, 0), QItemSelectionModel::NoUpdate);
        };
        // Row -1 stands for the whole list, as when a caller selects or clears all rows with one
        // message.
        if (row == -1) {
          for (int r = 0; r < Count(); ++r) apply(r);
        } else if (Valid(row)) {
          apply(row);
        } else {
          return FALSE;
        }
        return TRUE;
      }
      case LVM_GETITEMSTATE: {
        int row = static_cast<int>(w);
        if (!Valid(row)) return 0;
        UINT s = 0;
        if (Selected(row)) s |= LVIS_SELECTED;
        if (CurrentRow() == row) s |= LVIS_FOCUSED;
        return static_cast<LRESULT>(s & static_cast<UINT>(l));
      }
      case LVM_GETSELECTEDCOUNT: {
        int n = 0;
        for (int r = 0; r < Count(); ++r) n += Selected(r) ? 1 : 0;
        return n;
      }
      case LVM_GETSELECTIONMARK:
        return selectionMark;
      case LVM_SETSELECTIONMARK: {
        int old = selectionMark;
        selectionMark = static_cast<int>(l);
        return old;
      }
      case LVM_FINDITEM: {
        auto* info = reinterpret_cast<const LVFINDINFO*>(l);
        if (!info) return -1;
        QString want = ToQt(info->psz ? info->psz : "");
        // The search begins after w, so -1 covers the list from the top. LVFI_PARAM compares the
        // stored param and ignores the text. Otherwise column 0 is compared in any letter case,
        // and with LVFI_PARTIAL "ab" matches "ABC".
        for (int r = std::max(static_cast<int>(w) + 1, 0); r < Count(); ++r) {
          if (info->flags & LVFI_PARAM) {
            if (Row(r).param == info->lParam) return r;
            continue;
          }
          QString cell = ToQt(CellText(Row(r), 0));
          bool hit = (info->flags & LVFI_PARTIAL) ? cell.startsWith(want, Qt::CaseInsensitive)
                                                   : cell.compare(want, Qt::CaseInsensitive) == 0;
          if (hit) return r;
        }
        return -1;
      }
      case LVM_ENSUREVISIBLE:
        if (Valid(static_cast<int>(w))) t->scrollTo(m->index(static_cast<int>(w), 0));
        return TRUE;
      case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = exLv;
        // A zero mask means that all bits are replaced; otherwise bits outside the mask survive.
        // With exLv 0x21, mask 0x1 and value 0 the result is 0x20.
        DWORD mask = w ? static_cast<DWORD>(w) : 0xFFFFFFFFu;
        exLv = (exLv & ~mask) | (static_cast<DWORD>(l) & mask);
        t->setShowGrid((exLv & LVS_EX_GRIDLINES) != 0);
        return static_cast<LRESULT>(old);
      }
      case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(exLv);
      case LVM_SETTEXTCOLOR: {
        QPalette pal = t->palette();
        pal.setColor(QPalette::Text, ToQColor(static_cast<COLORREF>(l)));
        t->setPalette(pal);
        return TRUE;
      }
      // The parent hears of the key first, and the base class's handling follows whatever the
      // parent answers.
      case WM_KEYDOWN: {
        NMLVKEYDOWN nm{};
        nm.hdr.code = LVN_KEYDOWN;
        nm.wVKey = static_cast<WORD>(w);
        NotifyParent(&nm.hdr);
        return WindowImpl::DefProc(msg, w, l);
      }
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
  // Selects as a click would: the change of selection is reported while Qt selects the row, and
  // NM_CLICK follows. Count includes pending rows, so they must be shown before the table is asked
  // to select one.
  bool UserSelect(int index) override {
    if (!UserCanReach(this) || !Valid(index)) return false;
    ShowAllRows();
    QTableView* t = Table();
    t->setFocus(Qt::MouseFocusReason);
    t->selectRow(index);
    t->setCurrentIndex(Model()->index(index, 0));
    SendClick(NM_CLICK, index, 0);
    return true;
  }
  // Acts on the current row, which UserSelect sets. Without a current row the notification carries
  // -1.
  bool UserDoubleClick() override {
    if (!UserCanReach(this)) return false;
    ShowAllRows();
    SendClick(NM_DBLCLK, CurrentRow(), 0);
    return true;
  }
};

// Qt's handling runs first, so the table is up to date when the parent hears of the click. rowAt
// gives -1 where there is no row, and SendClick passes that on.
void ListViewWidget::mouseReleaseEvent(QMouseEvent* e) {
  QTableView::mouseReleaseEvent(e);
  auto* impl = dynamic_cast<ListViewImpl*>(ImplOfWidget(this));
  if (!impl) return;
  QPoint p = viewport()->mapFrom(this, e->position().toPoint());
  impl->SendClick(e->button() == Qt::RightButton ? NM_RCLICK : NM_CLICK, rowAt(p.y()), columnAt(p.x()));
}

void ListViewWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  QTableView::mouseDoubleClickEvent(e);
  auto* impl = dynamic_cast<ListViewImpl*>(ImplOfWidget(this));
  if (!impl) return;
  QPoint p = viewport()->mapFrom(this, e->position().toPoint());
  impl->SendClick(NM_DBLCLK, rowAt(p.y()), columnAt(p.x()));
}

// ---- slider (track bar) ---------------------------------------------------------------------------

class SliderImpl;

class SliderWidget : public QSlider {
 public:
  explicit SliderWidget(QWidget* parent) : QSlider(parent) {}

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// Turns Qt's slider signals into WM_HSCROLL or WM_VSCROLL messages to the parent. Qt reports the
// kind of move and the new value in two separate signals, which pendingCode joins.
class SliderImpl : public WindowImpl {
 public:
  SliderImpl() : WindowImpl(Kind::Slider) {}
  // The scroll code of an action whose value change is still to come, or -1 for none. A value
  // change that finds -1 here is not reported to the parent.
  int pendingCode = -1;
  QSlider* Slider() const { return qobject_cast<QSlider*>(widget.data()); }

  void Build(QWidget* parentWidget) override {
    HWND h = hwnd;
    auto* s = new SliderWidget(parentWidget);
    s->setRange(0, 100);
    s->setPageStep(20);
    s->setSingleStep(1);
    s->setFocusPolicy(Qt::StrongFocus);
    // Qt emits actionTriggered before it applies the new value, so the code is only noted here and
    // sent from valueChanged.
    QObject::connect(s, &QSlider::actionTriggered, [h](int action) {
      auto* impl = dynamic_cast<SliderImpl*>(Lookup(h));
      if (!impl) return;
      switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: impl->pendingCode = TB_LINEDOWN; break;
        case QAbstractSlider::SliderSingleStepSub: impl->pendingCode = TB_LINEUP; break;
        case QAbstractSlider::SliderPageStepAdd: impl->pendingCode = TB_PAGEDOWN; break;
        case QAbstractSlider::SliderPageStepSub: impl->pendingCode = TB_PAGEUP; break;
        case QAbstractSlider::SliderToMinimum: impl->pendingCode = TB_TOP; break;
        case QAbstractSlider::SliderToMaximum: impl->pendingCode = TB_BOTTOM; break;
        case QAbstractSlider::SliderMove: impl->pendingCode = TB_THUMBTRACK; break;
        default: break;
      }
    });
    QObject::connect(s, &QSlider::valueChanged, [h](int v) {
      auto* impl = dynamic_cast<SliderImpl*>(Lookup(h));
      if (!impl || impl->pendingCode < 0) return;
      UINT code = static_cast<UINT>(impl->pendingCode);
      // Cleared before Scroll, because the handler may move the slider again or destroy the
      // window. A page step gives TB_PAGEDOWN and then TB_ENDTRACK; in a drag the end comes with
      // the release instead.
      impl->pendingCode = -1;
      impl->Scroll(code, v);
      if (code != TB_THUMBTRACK && IsWindow(h)) impl->Scroll(TB_ENDTRACK, 0);
    });
    // Closes a drag: first the final position, then the end of tracking.
    QObject::connect(s, &QSlider::sliderReleased, [h] {
      auto* impl = dynamic_cast<SliderImpl*>(Lookup(h));
      if (!impl) return;
      impl->Scroll(TB_THUMBPOSITION, impl->Slider()->value());
      if (IsWindow(h)) impl->Scroll(TB_ENDTRACK, 0);
    });
    // Must come before SyncStyle, which reaches the slider through widget.
    widget = s;
    SyncStyle();
  }
  void SyncStyle() override {
    QSlider* s = Slider();
    if (!s) return;
    bool vert = (style & TBS_VERT) != 0;
    s->setOrientation(vert ? Qt::Vertical : Qt::Horizontal);
    // A vertical QSlider has its minimum at the bottom and a track bar has it at the top, so both
    // the look and the keys are turned round.
    s->setInvertedAppearance(vert);
    s->setInvertedControls(vert);
    // The order matters: TBS_NOTICKS wins over the rest, and TBS_BOTH over TBS_TOP. With neither
    // TBS_BOTH nor TBS_AUTOTICKS set, no ticks are drawn.
    if (style & TBS_NOTICKS)
      s->setTickPosition(QSlider::NoTicks);
    else if (style & TBS_BOTH)
      s->setTickPosition(QSlider::TicksBothSides);
    else if (style & TBS_AUTOTICKS)
      s->setTickPosition(vert ? ((style & TBS_TOP) ? QSlider::TicksLeft : QSlider::TicksRight)
                              : ((style & TBS_TOP) ? QSlider::TicksAbove : QSlider::TicksBelow));
    else
      s->setTickPosition(QSlider::NoTicks);
  }
  const char* KindName() const override { return "slider"; }
  std::string DumpText() const override { return std::to_string(Slider()->value()); }
  // Only the two thumb codes carry a position, in the high word: TB_THUMBTRACK, 5, at position 70
  // gives 0x00460005. That word has 16 bits, so for a position above 65535 the parent has to ask
  // with TBM_GETPOS.
  void Scroll(UINT code, int pos) {
    if (!parent) return;
    UINT m = (style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    WPARAM w = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? MAKEWPARAM(code, pos) : MAKEWPARAM(code, 0);
    SendMessage(parent, m, w, reinterpret_cast<LPARAM>(hwnd));
  }
  // Narrowing the range can move the value, which is no user action, so signals are blocked. An
  // upper end below lo is raised to it: a new minimum of 150 over a maximum of 100 gives 150 to
  // 150.
  void SetRange(int lo, int hi) {
    QSlider* s = Slider();
    QSignalBlocker b(s);
    s->setRange(lo, std::max(lo, hi));
  }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    QSlider* s = Slider();
    switch (msg) {
      case TBM_GETPOS:
        return s->value();
      case TBM_SETPOS: {
        // A move made by the program must not come back to the parent as scrolling.
        QSignalBlocker b(s);
        s->setValue(static_cast<int>(l));
        return 0;
      }
      case TBM_SETRANGE:
        // Both ends are unsigned 16-bit halves of l: 0x00640000 means 0 to 100. The separate
        // minimum and maximum messages take full integers.
        SetRange(LOWORD(l), HIWORD(l));
        return 0;
      case TBM_SETRANGEMIN:
        SetRange(static_cast<int>(l), s->maximum());
        return 0;
      case TBM_SETRANGEMAX:
        SetRange(s->minimum(), static_cast<int>(l));
        return 0;
      case TBM_GETRANGEMIN:
        return s->minimum();
      case TBM_GETRANGEMAX:
        return s->maximum();
      case TBM_SETTICFREQ:
        s->setTickInterval(static_cast<int>(w));
        return 0;
      case TBM_SETTIC:
        return TRUE;
      case TBM_CLEARTICS:
        return 0;
      case TBM_SETPAGESIZE: {
        int old = s->pageStep();
        s->setPageStep(static_cast<int>(l));
        return old;
      }
      case TBM_GETPAGESIZE:
        return s->pageStep();
      case TBM_SETLINESIZE: {
        int old = s->singleStep();
        s->setSingleStep(static_cast<int>(l));
        return old;
      }
      case TBM_GETLINESIZE:
        return s->singleStep();
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
  // Sends what a drag sends and in its order: track, position, end of track. Signals are blocked
  // while the value is set, so that valueChanged adds nothing. s->value() is sent instead of pos,
  // because the slider limits it to its range.
  bool UserSlide(int pos) override {
    if (!UserCanReach(this)) return false;
    QSlider* s = Slider();
    {
      QSignalBlocker b(s);
      s->setValue(pos);
    }
    Scroll(TB_THUMBTRACK, s->value());
    if (IsWindow(hwnd)) Scroll(TB_THUMBPOSITION, s->value());
    if (IsWindow(hwnd)) Scroll(TB_ENDTRACK, 0);
    return true;
  }
  // Custom draw: the parent (or the slider's own reflected map) may paint over the stages.
  LRESULT CustomDraw(DWORD stage, DWORD_PTR item, HDC dc) {
    NMCUSTOMDRAW nm{};
    nm.hdr.code = NM_CUSTOMDRAW;
    nm.dwDrawStage = stage;
    nm.hdc = dc;
    nm.dwItemSpec = item;
    RECT r;
    GetClientRect(hwnd, &r);
    nm.rc = r;
    return NotifyParent(&nm.hdr);
  }
};

// The parent's custom drawing goes into a picture the size of the slider, which is laid over the
// widget at the end. The answer to CDDS_PREPAINT picks the route: if item drawing is wanted and
// the default is not skipped, the parts are painted here one by one; otherwise Qt draws the
// slider, unless told to skip it.
void SliderWidget::paintEvent(QPaintEvent* e) {
  auto* impl = dynamic_cast<SliderImpl*>(ImplOfWidget(this));
  if (!impl) return QSlider::paintEvent(e);
  HWND h = impl->hwnd;
  QImage over(size(), QImage::Format_ARGB32_Premultiplied);
  over.fill(Qt::transparent);
  // Points at a local image, so it is cleared before the function ends, through Lookup because a
  // handler may have destroyed the window.
  impl->paintTarget = &over;
  impl->paintRect = rect();
  CPaintDC dc(CWnd::FromHandle(h));
  LRESULT r = impl->CustomDraw(CDDS_PREPAINT, 0, dc.m_hDC);
  if ((r & CDRF_NOTIFYITEMDRAW) && !(r & CDRF_SKIPDEFAULT) && IsWindow(h)) {
    // Item by item, the control's own drawing goes into the same picture as the parent's, each part
    // after its stage, so that a stage can read what the control has painted so far.
    {
      // An opaque start means that a stage can read the real background. The braces end this
      // painter before the parent's stages draw on the same image.
      QPainter own(&over);
      own.fillRect(over.rect(), palette().color(QPalette::Window));
    }
    const std::pair<DWORD_PTR, QStyle::SubControl> parts[] = {
        {TBCD_TICS, QStyle::SC_SliderTickmarks}, {TBCD_CHANNEL, QStyle::SC_SliderGroove}, {TBCD_THUMB, QStyle::SC_SliderHandle}};
    for (const auto& [item, part] : parts) {
      if (!IsWindow(h)) break;
      // The parent may take over a single part, such as the thumb, while the others keep their
      // default look.
      if (impl->CustomDraw(CDDS_ITEMPREPAINT, item, dc.m_hDC) & CDRF_SKIPDEFAULT) continue;
      QPainter own(&over);
      QStyleOptionSlider option;
      initStyleOption(&option);
      // Limits the style to this one part, so that each call adds just the ticks, the groove or
      // the handle.
      option.subControls = part;
      style()->drawComplexControl(QStyle::CC_Slider, &option, &own, this);
    }
  } else {
    if (!(r & CDRF_SKIPDEFAULT)) QSlider::paintEvent(e);
    // Reached when the parent asked for item drawing and also to skip the default: it still gets
    // the stages, but their answers change nothing.
    if ((r & CDRF_NOTIFYITEMDRAW) && IsWindow(h)) {
      for (DWORD_PTR item : {TBCD_TICS, TBCD_CHANNEL, TBCD_THUMB}) {
        if (!IsWindow(h)) break;
        impl->CustomDraw(CDDS_ITEMPREPAINT, item, dc.m_hDC);
      }
    }
  }
  if (WindowImpl* again = Lookup(h)) again->paintTarget = nullptr;
  QPainter p(this);
  p.drawImage(0, 0, over);
  p.end();
  PaintOverlay(this);
}

// ---- progress bar ----------------------------------------------------------------------------------

class ProgressWidget : public QProgressBar {
 public:
  explicit ProgressWidget(QWidget* parent) : QProgressBar(parent) {}
  // The range and position as the program set them. QProgressBar gets them through Show and holds
  // other values while the range is empty.
  int lo = 0, hi = 100, pos = 0;
  // Qt shows a range of 0 to 0 as a busy animation, so an empty or reversed range is shown as 0
  // out of 1, a bar with nothing filled.
  void Show() {
    QSignalBlocker b(this);
    if (hi > lo) {
      setRange(lo, hi);
      setValue(std::clamp(pos, lo, hi));
    } else {
      setRange(0, 1);
      setValue(0);
    }
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    // A subclass that paints the bar itself (WM_PAINT in its map) replaces the bar's look.
    WindowImpl* impl = ImplOfWidget(this);
    if (impl && impl->attached && MapHandles(impl->attached, WM_PAINT))
      PaintThroughMessages(impl, this, e->rect(), palette().color(QPalette::Window));
    else
      QProgressBar::paintEvent(e);
    PaintOverlay(this);
  }
};

class ProgressImpl : public WindowImpl {
 public:
  ProgressImpl() : WindowImpl(Kind::Progress) {}
  int step = 10;
  ProgressWidget* Bar() const { return dynamic_cast<ProgressWidget*>(widget.data()); }
  void Build(QWidget* parentWidget) override {
    auto* b = new ProgressWidget(parentWidget);
    b->setTextVisible(false);
    b->setOrientation((style & PBS_VERTICAL) ? Qt::Vertical : Qt::Horizontal);
    b->setFocusPolicy(Qt::NoFocus);
    b->Show();
    widget = b;
  }
  const char* KindName() const override { return "progress"; }
  std::string DumpText() const override { return std::to_string(Bar()->pos); }
  // Limits p to the range and returns the previous position. std::clamp needs its low bound to be
  // no higher than its high one, which std::max ensures; with a reversed range the position
  // becomes lo.
  int SetPos(int p) {
    ProgressWidget* b = Bar();
    int old = b->pos;
    b->pos = std::clamp(p, b->lo, std::max(b->lo, b->hi));
    b->Show();
    return old;
  }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    ProgressWidget* b = Bar();
    switch (msg) {
      case PBM_SETRANGE: {
        LRESULT old = MAKELRESULT(b->lo, b->hi);
        b->lo = LOWORD(l);
        b->hi = HIWORD(l);
        // Pulls the position into the new range: 80 becomes 50 when the range shrinks to 0 to 50.
        // The call also refreshes the bar, so it is needed even when the position already fits.
        SetPos(b->pos);
        return old;
      }
      case PBM_SETRANGE32: {
        // The result has 16 bits for each end, so larger values lose their upper part;
        // PBM_GETRANGE gives them whole.
        LRESULT old = MAKELRESULT(b->lo, b->hi);
        b->lo = static_cast<int>(w);
        b->hi = static_cast<int>(l);
        SetPos(b->pos);
        return old;
      }
      case PBM_GETRANGE: {
        // The caller's record must be two ints, low end first. It is optional: with a null l the
        // return value alone answers, the low end for a nonzero w and the high end for zero.
        struct Range {
          int iLow;
          int iHigh;
        };
        if (auto* r = reinterpret_cast<Range*>(l)) {
          r->iLow = b->lo;
          r->iHigh = b->hi;
        }
        return w ? b->lo : b->hi;
      }
      case PBM_SETPOS:
        return SetPos(static_cast<int>(w));
      case PBM_DELTAPOS:
        // The cast to int brings the sign back, so a delta of -5 sent as WPARAM moves the bar
        // backwards.
        return SetPos(b->pos + static_cast<int>(w));
      case PBM_GETPOS:
        return b->pos;
      case PBM_SETSTEP: {
        int old = step;
        step = static_cast<int>(w);
        return old;
      }
      case PBM_STEPIT: {
        int next = b->pos + step;
        // Going past the top wraps round by the excess: at 95 in 0 to 100 with step 10, 105
        // becomes 5. Landing exactly on 100 stays there, and a step so large that it is still past
        // the top is limited by SetPos.
        if (next > b->hi) next = b->lo + (next - b->hi);
        return SetPos(next);
      }
      case PBM_SETBARCOLOR:
      case PBM_SETBKCOLOR: {
        QPalette pal = b->palette();
        QPalette::ColorRole role = msg == PBM_SETBARCOLOR ? QPalette::Highlight : QPalette::Base;
        COLORREF old = FromQColor(pal.color(role));
        // CLR_DEFAULT leaves the colour as it is. The value returned is the colour from before the
        // change.
        if (static_cast<COLORREF>(l) != CLR_DEFAULT) pal.setColor(role, ToQColor(static_cast<COLORREF>(l)));
        b->setPalette(pal);
        return static_cast<LRESULT>(old);
      }
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
};

// ---- tab control ----------------------------------------------------------------------------------

class TabWidget : public QWidget {
 public:
  // The bar is a child of this widget, which deletes it. Its base line is off because paintEvent
  // draws the pane's edge.
  explicit TabWidget(QWidget* parent) : QWidget(parent), bar(new QTabBar(this)) {
    bar->setDrawBase(false);
    bar->setExpanding(false);
  }
  QTabBar* bar;

 protected:
  void resizeEvent(QResizeEvent*) override { bar->setGeometry(0, 0, width(), bar->sizeHint().height()); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    int top = bar->sizeHint().height() - 1;
    // The pane starts on the bar's last pixel row, so that tabs and edge meet: a 24-pixel bar in a
    // widget 100 high gives top 23 and 76 rows, ending at 98.
    QRect pane(0, top, width() - 1, height() - top - 1);
    p.setPen(Qt::white);
    p.drawLine(pane.topLeft(), pane.topRight());
    p.drawLine(pane.topLeft(), pane.bottomLeft());
    p.setPen(QColor(128, 128, 128));
    p.drawLine(pane.bottomLeft(), pane.bottomRight());
    p.drawLine(pane.topRight(), pane.bottomRight());
    p.end();
    PaintOverlay(this);
  }
};

class TabImpl : public WindowImpl {
 public:
  TabImpl() : WindowImpl(Kind::Tab) {}
  // The texts as given, mnemonic marks included, while the bar holds stripped copies. One index
  // serves both lists, so they must change together.
  std::vector<std::string> texts;
  QTabBar* Bar() const {
    auto* t = dynamic_cast<TabWidget*>(widget.data());
    return t ? t->bar : nullptr;
  }
  void Build(QWidget* parentWidget) override {
    HWND h = hwnd;
    auto* t = new TabWidget(parentWidget);
    // A mouse click takes the route of UserSelect, so the parent gets the same notifications. An
    // index of -1 means that the click hit no tab.
    QObject::connect(t->bar, &QTabBar::tabBarClicked, [h](int index) {
      auto* impl = dynamic_cast<TabImpl*>(Lookup(h));
      if (impl && index >= 0) impl->UserSelect(index);
    });
    t->bar->setFocusPolicy(Qt::NoFocus);
    widget = t;
  }
  const char* KindName() const override { return "tab"; }
  std::string DumpText() const override {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "\n" : "") + texts[i];
    return out;
  }
  // Changes the tab without a signal from the bar; the parent's notifications are sent by
  // UserSelect alone.
  void SetCur(int i) {
    QTabBar* b = Bar();
    QSignalBlocker block(b);
    b->setCurrentIndex(i);
  }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    QTabBar* b = Bar();
    switch (msg) {
      case TCM_INSERTITEM: {
        auto* item = reinterpret_cast<const TCITEM*>(l);
        int at = std::clamp(static_cast<int>(w), 0, static_cast<int>(texts.size()));
        std::string t = item && (item->mask & TCIF_TEXT) && item->pszText ? item->pszText : "";
        texts.insert(texts.begin() + at, t);
        // Inserting the first tab makes Qt select it, which is not a user's choice and must raise
        // no signal.
        QSignalBlocker block(b);
        b->insertTab(at, StripMnemonic(ToQt(t)));
        return at;
      }
      case TCM_DELETEITEM: {
        int i = static_cast<int>(w);
        if (i < 0 || i >= static_cast<int>(texts.size())) return FALSE;
        texts.erase(texts.begin() + i);
        QSignalBlocker block(b);
        b->removeTab(i);
        return TRUE;
      }
      case TCM_DELETEALLITEMS: {
        texts.clear();
        QSignalBlocker block(b);
        while (b->count()) b->removeTab(0);
        return TRUE;
      }
      case TCM_GETITEMCOUNT:
        return static_cast<LRESULT>(texts.size());
      case TCM_GETCURSEL:
        return b->currentIndex();
      case TCM_SETCURSEL: {
        int i = static_cast<int>(w);
        int old = b->currentIndex();
        if (i < 0 || i >= static_cast<int>(texts.size())) return -1;
        SetCur(i);
        return old;
      }
      case TCM_GETITEM: {
        auto* item = reinterpret_cast<TCITEM*>(l);
        int i = static_cast<int>(w);
        if (!item || i < 0 || i >= static_cast<int>(texts.size())) return FALSE;
        if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
          // One byte is kept for the terminator: "Settings" into 5 bytes gives "Sett".
          int n = std::min(static_cast<int>(texts[static_cast<size_t>(i)].size()), item->cchTextMax - 1);
          std::memcpy(item->pszText, texts[static_cast<size_t>(i)].data(), static_cast<size_t>(n));
          item->pszText[n] = '\0';
        }
        return TRUE;
      }
      case TCM_SETITEM: {
        auto* item = reinterpret_cast<const TCITEM*>(l);
        int i = static_cast<int>(w);
        if (!item || i < 0 || i >= static_cast<int>(texts.size())) return FALSE;
        if ((item->mask & TCIF_TEXT) && item->pszText) {
          texts[static_cast<size_t>(i)] = item->pszText;
          b->setTabText(i, StripMnemonic(ToQt(item->pszText)));
        }
        return TRUE;
      }
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
  // Asks the parent before the change and tells it afterwards. Choosing the tab that is already
  // current succeeds without a notification. A nonzero answer to TCN_SELCHANGING refuses the
  // change; TCN_SELCHANGE goes out after the bar has switched, so that TCM_GETCURSEL gives the
  // parent the new index.
  bool UserSelect(int index) override {
    if (!UserCanReach(this) || index < 0 || index >= static_cast<int>(texts.size())) return false;
    if (index == Bar()->currentIndex()) return true;
    NMHDR hdr{};
    hdr.code = TCN_SELCHANGING;
    if (NotifyParent(&hdr)) {
      SetCur(Bar()->currentIndex());
      return false;
    }
    // The handler may have destroyed the control while it decided.
    if (!IsWindow(hwnd)) return false;
    SetCur(index);
    NMHDR done{};
    done.code = TCN_SELCHANGE;
    NotifyParent(&done);
    return true;
  }
};

}  // namespace

std::unique_ptr<WindowImpl> NewListView() { return std::make_unique<ListViewImpl>(); }
std::unique_ptr<WindowImpl> NewSlider() { return std::make_unique<SliderImpl>(); }
std::unique_ptr<WindowImpl> NewProgress() { return std::make_unique<ProgressImpl>(); }
std::unique_ptr<WindowImpl> NewTab() { return std::make_unique<TabImpl>(); }

}  // namespace platform::ui
