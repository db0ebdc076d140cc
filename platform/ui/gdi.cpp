// Drawing objects and device contexts.
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/ui/ui_internal.h"

namespace platform::ui {

// ---- objects ----------------------------------------------------------------------------------

namespace {

// Guards the object table, the temporary wrappers and g_nextGdi. The mutex is not recursive, so
// code that holds it must not call LookupGdi, RegisterGdi or DeleteObject.
std::mutex g_gdiMutex;
// The table holds one shared reference to each object. A caller that got the pointer from
// LookupGdi keeps the object alive even if its handle is deleted meanwhile.
std::unordered_map<HGDIOBJ, std::shared_ptr<GdiObj>>& Objects() {
  static std::unordered_map<HGDIOBJ, std::shared_ptr<GdiObj>> m;
  return m;
}
// The wrappers FromHandle makes; they wrap objects they do not own, so they go without deleting them.
struct DetachAndDelete {
  // The handle is cleared first because ~CGdiObject calls DeleteObject, which would otherwise
  // release an object the wrapper only borrowed.
  void operator()(CGdiObject* wrapper) const {
    wrapper->m_hObject = nullptr;
    delete wrapper;
  }
};
using TempWrapperPtr = std::unique_ptr<CGdiObject, DetachAndDelete>;
std::unordered_map<HGDIOBJ, TempWrapperPtr>& Temporaries() {
  static std::unordered_map<HGDIOBJ, TempWrapperPtr> m;
  return m;
}
// Handles grow by 4 and are not handed out twice, so a stale handle finds nothing in the table
// instead of some newer object.
std::uintptr_t g_nextGdi = 0x20010;

}  // namespace

// Returns null for a null or unknown handle. The lock covers the search only; the fields of the
// object it returns are not guarded by it.
std::shared_ptr<GdiObj> LookupGdi(HGDIOBJ h) {
  std::lock_guard lock(g_gdiMutex);
  auto it = Objects().find(h);
  return it == Objects().end() ? nullptr : it->second;
}

HGDIOBJ RegisterGdi(std::shared_ptr<GdiObj> obj) {
  std::lock_guard lock(g_gdiMutex);
  auto h = reinterpret_cast<HGDIOBJ>(g_nextGdi);
  g_nextGdi += 4;
  Objects()[h] = std::move(obj);
  return h;
}

// Deletes an object and the wrapper FromHandle made for it. A context that still has the object
// selected holds just the handle, so its next lookup fails: a deleted pen draws no outline, and a
// deleted font falls back to the default dialog font.
static bool ReleaseGdi(HGDIOBJ h) {
  // Declared outside the locked block so that the wrapper's destructor runs after the mutex is
  // released.
  TempWrapperPtr temp;
  {
    std::lock_guard lock(g_gdiMutex);
    auto it = Objects().find(h);
    if (it == Objects().end()) return false;
    // Stock objects report success but stay registered, because StockObject and GetSysColorBrush
    // keep handing out the same cached handles.
    if (it->second->stock) return true;
    Objects().erase(it);
    auto t = Temporaries().find(h);
    if (t != Temporaries().end()) {
      temp = std::move(t->second);
      Temporaries().erase(t);
    }
  }
  return true;
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

namespace {

// Tahoma of fonts-wine has the metrics the dialog units were laid out for (MS Shell Dlg, 8 pt on
// Windows 2000/XP); fontconfig does not list Wine's fonts, so the program loads it itself.
constexpr const char* kDialogFontFile = "/usr/share/wine/fonts/tahoma.ttf";

QString DialogFamily() {
  // Fonts can be added only once the application exists; before, drawing falls back.
  if (!QGuiApplication::instance()) return "DejaVu Sans";
  // Runs once, at the first call with an application present, and remembers the result. The early
  // return above has to stay ahead of it, or a load that failed for want of an application would
  // be remembered for the rest of the run.
  static const QString family = [] {
    int id = QFontDatabase::addApplicationFont(QString::fromUtf8(kDialogFontFile));
    QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString("DejaVu Sans") : families.front();
  }();
  return family;
}

}  // namespace

// Chooses an installed font for a Windows face name; the first match wins, so the order matters.
// "MS Sans Serif" is caught by the first test, "Courier New" goes to the monospaced font, and an
// empty or unknown name ends at DejaVu Sans.
QString MapFaceName(const std::string& face) {
  QString f = QString::fromStdString(face).trimmed().toLower();
  if (f.startsWith("ms shell dlg") || f == "ms sans serif" || f == "tahoma") return DialogFamily();
  if (f.contains("courier") || f == "fixedsys" || f == "terminal" || f.contains("console") || f.contains("mono"))
    return "DejaVu Sans Mono";
  // Liberation Serif has Times New Roman's advance widths and height, so a dialog in that font
  // gets the base units (7 x 14 at 9 pt) its layout and its skin pictures were made for.
  if (f.contains("times")) return "Liberation Serif";
  // "MS Serif" lands here, while names with both "sans" and "serif" in them are left to the tests
  // below.
  if (f.contains("serif") && !f.contains("sans")) return "DejaVu Serif";
  // A byte of 0x80 or more means the face name itself is not ASCII, as with fonts named in Chinese
  // characters, so a font that has such glyphs is chosen.
  for (unsigned char c : face)
    if (c >= 0x80) return "WenQuanYi Micro Hei";
  if (f.contains("mingliu") || f.contains("simsun") || f.contains("simhei") || f.contains("yahei") ||
      f.contains("jhenghei"))
    return "WenQuanYi Micro Hei";
  return "DejaVu Sans";
}

// Limits its input to what QFont accepts: a height of 0 or less becomes 1 pixel, a weight of 0
// (LOGFONT's "don't care") becomes 400, and 950 is held at 900.
QFont MakeFont(const std::string& face, int pixelHeight, int weight, bool italic, bool underline, bool strike) {
  QFont f(MapFaceName(face));
  f.setPixelSize(std::max(1, pixelHeight));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight <= 0 ? 400 : weight, 100, 900)));
  f.setItalic(italic);
  f.setUnderline(underline);
  f.setStrikeOut(strike);
  // Hinted vertically only: glyphs keep the advance widths they were designed with, which lines up
  // with the system's dialog font; fully hinted, this Tahoma rounds narrow glyphs such as '-' up to
  // 5 px at 9 pt and a row of twenty no longer fits a 56-unit field.
  f.setHintingPreference(QFont::PreferVerticalHinting);
  return f;
}

// Turns LOGFONT's height into a pixel size. A negative height is the character height itself (-11
// gives 11 px), zero gives 12 px, and a positive one is measured with a probe font below.
static QFont FontFromLogFont(const LOGFONT& lf) {
  // The name may fill the whole array without a terminator, hence the bounded length.
  std::string face(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
  int h = lf.lfHeight;
  int px = 12;
  if (h < 0) {
    px = -h;
  } else if (h > 0) {
    // A positive height is the cell height (ascent + descent); find the character height that fills it.
    QFont probe = MakeFont(face, 100, lf.lfWeight, lf.lfItalic, false, false);
    // The probe is 100 px high, so the result scales linearly: if its cell measures 120 and h is
    // 18, the size is 100 * 18 / 120 = 15 px.
    QFontMetrics fm(probe);
    px = std::max(1, static_cast<int>(std::lround(100.0 * h / std::max(1, fm.height()))));
  }
  return MakeFont(face, px, lf.lfWeight, lf.lfItalic != 0, lf.lfUnderline != 0, lf.lfStrikeOut != 0);
}

// Stores the height negated, so that FontFromLogFont takes it as the pixel size without probing:
// 11 is stored as -11 and comes back as 11 px.
static LOGFONT LogFontOf(const char* face, int pixelHeight, int weight) {
  LOGFONT lf{};
  lf.lfHeight = -pixelHeight;
  lf.lfWeight = weight;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return lf;
}

// Makes each stock object on first request and caches its handle by index, so repeated calls
// return the same handle. RegisterGdi takes g_gdiMutex while m is held; keep that order. A stock
// font is built once too, so asking for it before the application exists fixes it to the fallback
// face.
static HGDIOBJ StockObject(int index) {
  static std::mutex m;
  static std::map<int, HGDIOBJ> cache;
  std::lock_guard lock(m);
  if (auto it = cache.find(index); it != cache.end()) return it->second;
  auto obj = std::make_shared<GdiObj>();
  obj->stock = true;
  switch (index) {
    case WHITE_BRUSH: obj->type = GdiObj::Brush; obj->color = RGB(255, 255, 255); break;
    case LTGRAY_BRUSH: obj->type = GdiObj::Brush; obj->color = RGB(192, 192, 192); break;
    case GRAY_BRUSH: obj->type = GdiObj::Brush; obj->color = RGB(128, 128, 128); break;
    case DKGRAY_BRUSH: obj->type = GdiObj::Brush; obj->color = RGB(64, 64, 64); break;
    case BLACK_BRUSH: obj->type = GdiObj::Brush; obj->color = RGB(0, 0, 0); break;
    case NULL_BRUSH: obj->type = GdiObj::Brush; obj->nullBrush = true; break;
    case WHITE_PEN: obj->type = GdiObj::Pen; obj->color = RGB(255, 255, 255); break;
    case BLACK_PEN: obj->type = GdiObj::Pen; obj->color = 0; break;
    case NULL_PEN: obj->type = GdiObj::Pen; obj->penStyle = PS_NULL; break;
    case ANSI_FIXED_FONT:
      obj->type = GdiObj::Font;
      obj->logFont = LogFontOf("Courier New", 13, FW_NORMAL);
      obj->font = FontFromLogFont(obj->logFont);
      break;
    // These three and any unknown index get the same 11 px dialog font, each under a handle of its
    // own, so a request for an odd index still yields a usable object.
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
    default:
      obj->type = GdiObj::Font;
      obj->logFont = LogFontOf("MS Shell Dlg", 11, FW_NORMAL);
      obj->font = FontFromLogFont(obj->logFont);
      break;
  }
  HGDIOBJ h = RegisterGdi(obj);
  cache[index] = h;
  return h;
}

// A handle that is null, deleted or of another kind gives the dialog font. The fallback comes back
// through here with a stock handle, which always resolves to a font, so the recursion ends after
// one step.
QFont FontOf(HFONT h) {
  if (auto obj = LookupGdi(h); obj && obj->type == GdiObj::Font) return obj->font;
  return DefaultDialogFont();
}

QFont DefaultDialogFont() { return FontOf(StockObject(DEFAULT_GUI_FONT)); }

// The image is converted to RGB32, dropping any alpha, because ApplyRop reads and writes the scan
// lines as 32-bit pixels. Each call registers a new handle for the caller to delete.
HBITMAP BitmapFromImage(const QImage& image) {
  auto obj = std::make_shared<GdiObj>();
  obj->type = GdiObj::Bitmap;
  obj->image = std::make_shared<QImage>(image.convertToFormat(QImage::Format_RGB32));
  return RegisterGdi(obj);
}

// Shares the bitmap's own image rather than a copy: painting into the result changes the bitmap.
std::shared_ptr<QImage> BitmapImage(HBITMAP h) {
  auto obj = LookupGdi(h);
  return obj && obj->type == GdiObj::Bitmap ? obj->image : nullptr;
}

// Reads the file again and returns a new handle on each call, unlike LoadIconResource, which
// caches. Null means there is no such resource or its picture cannot be read.
HBITMAP LoadBitmapResource(UINT id) {
  std::string path = ResourceFile(id, false);
  if (path.empty()) return nullptr;
  QImage img(QString::fromStdString(path));
  if (img.isNull()) return nullptr;
  return BitmapFromImage(img);
}

namespace {
// Guards the icon pictures, the cache by resource id and g_nextIcon.
std::mutex g_iconMutex;
std::map<HICON, QImage>& Icons() {
  static std::map<HICON, QImage> m;
  return m;
}
std::map<UINT, HICON>& IconIds() {
  static std::map<UINT, HICON> m;
  return m;
}
std::uintptr_t g_nextIcon = 0x30010;
}  // namespace

// One handle per resource id, kept for the life of the program. A failed load is not cached, so
// the next call for that id tries again.
HICON LoadIconResource(UINT id) {
  std::lock_guard lock(g_iconMutex);
  if (auto it = IconIds().find(id); it != IconIds().end()) return it->second;
  std::string path = ResourceFile(id, true);
  if (path.empty()) return nullptr;
  QImage img(QString::fromStdString(path));
  if (img.isNull()) return nullptr;
  auto h = reinterpret_cast<HICON>(g_nextIcon);
  g_nextIcon += 4;
  // Icons keep their alpha, unlike bitmaps, so DrawIcon can leave the transparent parts of the
  // background visible.
  Icons()[h] = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  IconIds()[id] = h;
  return h;
}

QImage IconImage(HICON h) {
  std::lock_guard lock(g_iconMutex);
  auto it = Icons().find(h);
  return it == Icons().end() ? QImage() : it->second;
}

// ---- raster operations -----------------------------------------------------------------------

void ApplyRop(QImage& dst, const QRect& dstRect, const QImage* src, const QRect& srcRect, QRgb pattern, DWORD rop,
              bool srcMono, bool dstMono, COLORREF textColor, COLORREF bkColor, COLORREF srcBkColor) {
  // Bits 16 to 23 of a raster operation code are its truth table. SRCCOPY, 0x00CC0020, gives 0xCC,
  // and PATCOPY, 0x00F00021, gives 0xF0.
  const unsigned index = (rop >> 16) & 0xFF;
  QRect d = dstRect.intersected(dst.rect());
  if (d.isEmpty()) return;
  // Alpha is masked off every operand, so the comparisons with white below look at colour alone.
  // Results are written back with alpha 0xFF.
  const QRgb bk = qRgb(GetRValue(bkColor), GetGValue(bkColor), GetBValue(bkColor)) & 0xFFFFFF;
  const QRgb fg = qRgb(GetRValue(textColor), GetGValue(textColor), GetBValue(textColor)) & 0xFFFFFF;
  const QRgb srcBk = qRgb(GetRValue(srcBkColor), GetGValue(srcBkColor), GetBValue(srcBkColor)) & 0xFFFFFF;
  // On a monochrome target a brush counts as white only if it is pure white; any other colour
  // becomes black.
  const QRgb p0 = dstMono ? ((pattern & 0xFFFFFF) == 0xFFFFFF ? 0xFFFFFF : 0) : (pattern & 0xFFFFFF);
  // A plain copy between surfaces of the same kind, the commonest blit (a whole frame drawn off
  // screen), goes row by row instead of through the general per-pixel operation.
  if (index == 0xCC && src && srcMono == dstMono &&
      (src->format() == QImage::Format_RGB32 || src->format() == QImage::Format_ARGB32)) {
    for (int y = d.top(); y <= d.bottom(); ++y) {
      const int sy = srcRect.top() + (y - dstRect.top());
      if (sy < 0 || sy >= src->height()) continue;
      // Bounds x so that the source column stays inside the picture. With the target at 10, the
      // source at 3 and a source 20 wide, x runs from 7 (source column 0) to 26 (source column
      // 19), cut further to the visible part of the target.
      const int from = std::max(d.left(), dstRect.left() - srcRect.left());
      const int to = std::min(d.right(), dstRect.left() - srcRect.left() + src->width() - 1);
      auto* row = reinterpret_cast<QRgb*>(dst.scanLine(y));
      const auto* in = reinterpret_cast<const QRgb*>(src->constScanLine(sy));
      for (int x = from; x <= to; ++x) row[x] = 0xFF000000u | (in[srcRect.left() + (x - dstRect.left())] & 0xFFFFFF);
    }
    return;
  }
  for (int y = d.top(); y <= d.bottom(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(dst.scanLine(y));
    for (int x = d.left(); x <= d.right(); ++x) {
      // Stays 0 without a source, as for PatBlt, whose operations do not depend on S.
      QRgb S = 0;
      if (src) {
        int sx = srcRect.left() + (x - dstRect.left());
        int sy = srcRect.top() + (y - dstRect.top());
        // A target pixel with no source pixel behind it is left as it was.
        if (sx < 0 || sy < 0 || sx >= src->width() || sy >= src->height()) continue;
        S = src->pixel(sx, sy) & 0xFFFFFF;
        if (srcMono && !dstMono)
          S = S == 0xFFFFFF ? bk : fg;  // white bits take the background colour, black the text colour
        else if (!srcMono && dstMono)
          S = S == srcBk ? 0xFFFFFF : 0;  // the source's background colour becomes white, the rest black
      }
      const QRgb D = row[x] & 0xFFFFFF;
      const QRgb P = p0;
      QRgb out = 0;
      // Each set bit i of the truth table adds the bits where P, S and D match i, with P worth 4,
      // S 2 and D 1. For 0xCC the bits are 2, 3, 6 and 7, the combinations with S set, so the
      // result is S. For 0x88 they are 3 and 7, which leaves S & D.
      for (unsigned i = 0; i < 8; ++i) {
        if (!((index >> i) & 1)) continue;
        QRgb term = ((i & 4) ? P : ~P) & ((i & 2) ? S : ~S) & ((i & 1) ? D : ~D);
        out |= term;
      }
      row[x] = 0xFF000000u | (out & 0xFFFFFF);
    }
  }
}

// ---- device contexts -------------------------------------------------------------------------------

class DcImpl {
 public:
  // Where drawing goes. Attributes draws nowhere and only carries colours, for QueryCtlColors;
  // Memory means the selected bitmap; Paint, Client and Window belong to hwnd; Screen covers the
  // program's own visible top-level windows.
  enum class Target { Attributes, Memory, Paint, Client, Window, Screen };
  Target target = Target::Attributes;
  HDC hdc = nullptr;
  HWND hwnd = nullptr;
  // The selected objects are kept as handles and looked up at each use, so a deleted object is
  // noticed and does not dangle.
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;
  // In context coordinates. hasClip tells "no clip" from an empty region, which hides everything
  // drawn.
  QRegion clip;
  bool hasClip = false;
  COLORREF textColor = 0;
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  QPoint pos;
  // The CDC that CDC::FromHandle hands out. It belongs to this context and goes with it.
  std::unique_ptr<CDC> wrapper;
  // A member, so that the pointer SourceImage returns stays valid after the call, until the next
  // read of this context.
  QImage rendered;  // a window's picture read as a blit's source

  // One picture to draw on. origin is where the context's (0,0) lies in it, clip is in the
  // picture's coordinates, and toUpdate is the widget to repaint afterwards, or null when the
  // picture needs no repaint of its own. The image is a plain pointer, so use a surface at once
  // and do not store it.
  struct Surface {
    QImage* image;
    QPoint origin;
    QRegion clip;
    bool mono;
    QWidget* toUpdate;
  };

  // Works out the targets anew for each operation, since the selected bitmap, the window's size
  // and whether it is painting can change between two calls. The list is empty if there is nothing
  // to draw on and can have several entries for the screen.
  std::vector<Surface> Surfaces() {
    std::vector<Surface> out;
    // Moves the selected clip from context to picture coordinates before intersecting: with an
    // origin of (5,20), a clip starting at (0,0) starts at (5,20) in the picture.
    auto withClip = [&](Surface s) {
      if (hasClip) s.clip &= clip.translated(s.origin);
      out.push_back(s);
    };
    switch (target) {
      case Target::Attributes:
        break;
      case Target::Memory: {
        auto obj = LookupGdi(bitmap);
        if (obj && obj->image) withClip({obj->image.get(), QPoint(0, 0), QRegion(obj->image->rect()), obj->mono, nullptr});
        break;
      }
      case Target::Paint: {
        WindowImpl* impl = Lookup(hwnd);
        if (impl && impl->paintTarget) {
          QPoint o(0, 0);
          // A child's paint picture is taken to include its frame, so client (0,0) lies past the
          // left and top margins. Sliders and top-level windows start at the corner.
          if (impl->IsChild() && impl->kind != Kind::Slider) {
            QMargins m = impl->NonClient();
            o = QPoint(m.left(), m.top());
          }
          withClip({impl->paintTarget, o, QRegion(impl->paintTarget->rect()), false, nullptr});
          break;
        }
        // A paint context used while the window is not painting draws into the overlay, like a
        // client context.
        [[fallthrough]];
      }
      case Target::Client:
      case Target::Window: {
        WindowImpl* impl = Lookup(hwnd);
        if (!impl || !impl->widget) break;
        // While the window paints (erasing, owner drawing), its client context draws into that picture.
        if (target == Target::Client && impl->paintTarget) {
          QPoint o(0, 0);
          if (impl->IsChild() && impl->kind != Kind::Slider) {
            QMargins m = impl->NonClient();
            o = QPoint(m.left(), m.top());
          }
          withClip({impl->paintTarget, o, QRegion(impl->paintTarget->rect()), false, nullptr});
          break;
        }
        WindowImpl* top = impl->TopImpl();
        if (!top->widget) break;
        // Drawing outside a paint goes into the overlay of the top-level window, which is then
        // asked to repaint. It must have the window's present size before its address and clip are
        // used.
        EnsureOverlay(top);
        QRect area;
        if (target == Target::Window && impl->IsChild()) {
          area = QRect(impl->widget->mapTo(top->widget, QPoint(0, 0)), impl->widget->size());
        } else if (target == Target::Window) {
          // The overlay covers the widget without its frame, so a top-level window context starts
          // at a negative origin. With margins of 3 and 22, context (3,22) falls on overlay (0,0),
          // and strokes on the frame itself lie outside the picture.
          QMargins m = impl->NonClient();
          area = QRect(-m.left(), -m.top(), impl->widget->width() + m.left() + m.right(),
                       impl->widget->height() + m.top() + m.bottom());
        } else {
          area = impl->ClientRectInTop();
        }
        withClip({&top->overlay, area.topLeft(), QRegion(area), false, top->widget});
        break;
      }
      case Target::Screen: {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          // Top-level widgets without a window behind them, and hidden ones, are passed over.
          WindowImpl* impl = ImplOfWidget(w);
          if (!impl || !w->isVisible()) continue;
          EnsureOverlay(impl);
          // Turns screen into window coordinates: for a window at (100,50), screen point (120,60)
          // becomes (20,10).
          QPoint o = -w->geometry().topLeft();
          withClip({&impl->overlay, o, QRegion(impl->overlay.rect()), false, w});
        }
        break;
      }
    }
    return out;
  }
  // Fits the overlay to the window. Earlier drawing is kept at the top left, new area starts
  // transparent, and a smaller window cuts off what no longer fits.
  static void EnsureOverlay(WindowImpl* top) {
    QSize s = top->widget->size();
    if (top->overlay.size() == s) return;
    QImage grown(s, QImage::Format_ARGB32_Premultiplied);
    grown.fill(Qt::transparent);
    if (!top->overlay.isNull()) {
      QPainter p(&grown);
      p.drawImage(0, 0, top->overlay);
    }
    top->overlay = grown;
  }
  // Runs a drawing operation on every surface with a painter set to the context's coordinates.
  // `extent` (context coordinates) bounds what the operation draws: a window drawn over outside its
  // paint is then repainted under that part only, not whole on every stroke.
  template <class F>
  void Draw(F&& op, std::optional<QRect> extent = std::nullopt) {
    for (Surface& s : Surfaces()) {
      QPainter p(s.image);
      // Set before the translation because the clip is already in picture coordinates; afterwards
      // the painter would shift it a second time.
      p.setClipRegion(s.clip);
      p.translate(s.origin);
      op(p, s);
      p.end();
      // The extent is moved to picture coordinates and grown by 2 pixels, to cover strokes that
      // reach slightly past it.
      Refresh(s, extent ? std::optional<QRect>(extent->normalized().translated(s.origin).adjusted(-2, -2, 2, 2))
                        : std::nullopt);
    }
  }
  // `area` is in surface coordinates; without it the whole window is repainted.
  static void Refresh(const Surface& s, std::optional<QRect> area) {
    // Bitmaps and pictures of a paint in progress have no widget to update.
    if (!s.toUpdate) return;
    if (!area) {
      s.toUpdate->update();
      return;
    }
    const QRect r = *area & s.clip.boundingRect();
    if (!r.isEmpty()) s.toUpdate->update(r);
  }
  std::shared_ptr<GdiObj> Pen() { return LookupGdi(pen); }
  std::shared_ptr<GdiObj> Brush() { return LookupGdi(brush); }
  QFont Font() { return FontOf(font); }
  // A missing or PS_NULL pen gives no outline. Widths below 1 draw as one pixel, and a style not
  // listed here stays solid.
  QPen QtPen() {
    auto p = Pen();
    if (!p || p->penStyle == PS_NULL) return QPen(Qt::NoPen);
    QPen q(ToQColor(p->color));
    q.setWidth(std::max(1, p->penWidth));
    q.setCapStyle(Qt::FlatCap);
    q.setJoinStyle(Qt::MiterJoin);
    if (p->penStyle == PS_DASH) q.setStyle(Qt::DashLine);
    if (p->penStyle == PS_DOT) q.setStyle(Qt::DotLine);
    if (p->penStyle == PS_DASHDOT) q.setStyle(Qt::DashDotLine);
    return q;
  }
  // A deleted brush and the null brush both mean "do not fill".
  QBrush QtBrush() {
    auto b = Brush();
    if (!b || b->nullBrush) return Qt::NoBrush;
    return QBrush(ToQColor(b->color));
  }
  // Gives raster operations a plain colour in every case: without a usable brush the pattern is
  // white.
  QRgb PatternColor() {
    auto b = Brush();
    if (!b || b->nullBrush) return 0xFFFFFFFF;
    return qRgb(GetRValue(b->color), GetGValue(b->color), GetBValue(b->color));
  }
  // The picture a blit reads from, with the offset of the context's coordinates in it.
  QImage* SourceImage(QPoint& origin, bool& mono) {
    // A window's client area outside its paint reads what the window itself shows: its own painting
    // (children left out) with what was drawn on it.
    if (target == Target::Client) {
      WindowImpl* impl = Lookup(hwnd);
      if (impl && impl->widget && !impl->paintTarget) {
        rendered = QImage(impl->widget->size(), QImage::Format_RGB32);
        rendered.fill(Qt::white);
        impl->widget->render(&rendered, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        WindowImpl* top = impl->TopImpl();
        if (!top->overlay.isNull()) {
          QPainter p(&rendered);
          // Copies just the client's part of the top-level overlay to (0,0), so the picture is in
          // client coordinates and the origin is zero.
          p.drawImage(QPoint(0, 0), top->overlay, impl->ClientRectInTop());
        }
        origin = QPoint(0, 0);
        mono = false;
        return &rendered;
      }
    }
    // Other contexts read from the first surface they would draw on. Null means there is none;
    // StretchBlt then reports failure and GetPixel gives CLR_INVALID.
    auto s = Surfaces();
    if (s.empty()) return nullptr;
    origin = s.front().origin;
    mono = s.front().mono;
    return s.front().image;
  }
};

namespace {
// Guards the table of contexts and g_nextDc, not the contexts' own fields.
std::mutex g_dcMutex;
std::unordered_map<HDC, std::shared_ptr<DcImpl>>& Dcs() {
  static std::unordered_map<HDC, std::shared_ptr<DcImpl>> m;
  return m;
}
std::uintptr_t g_nextDc = 0x40010;

// Registers a context with a black pen, a white brush and the window's font, or the system font if
// the window has none. The stock handles are fetched before g_dcMutex is taken, so the two locks
// are not nested.
std::shared_ptr<DcImpl> NewDc(DcImpl::Target t, HWND hwnd) {
  auto dc = std::make_shared<DcImpl>();
  dc->target = t;
  dc->hwnd = hwnd;
  dc->pen = StockObject(BLACK_PEN);
  dc->brush = StockObject(WHITE_BRUSH);
  dc->font = nullptr;
  if (WindowImpl* impl = Lookup(hwnd)) dc->font = impl->font;
  if (!dc->font) dc->font = StockObject(SYSTEM_FONT);
  std::lock_guard lock(g_dcMutex);
  dc->hdc = reinterpret_cast<HDC>(g_nextDc);
  g_nextDc += 4;
  Dcs()[dc->hdc] = dc;
  return dc;
}

std::shared_ptr<DcImpl> FindDc(HDC h) {
  std::lock_guard lock(g_dcMutex);
  auto it = Dcs().find(h);
  return it == Dcs().end() ? nullptr : it->second;
}

// Removes the context from the table. The reference in dead lets it be destroyed, together with
// its wrapper, after the lock is released; a CDC that still shares it keeps it alive but can no
// longer be found by handle.
void DropDc(HDC h) {
  std::shared_ptr<DcImpl> dead;
  {
    std::lock_guard lock(g_dcMutex);
    auto it = Dcs().find(h);
    if (it == Dcs().end()) return;
    dead = it->second;
    Dcs().erase(it);
  }
  if (dead->wrapper) dead->wrapper->m_hDC = nullptr;
}

// The one-pixel monochrome bitmap a new memory context starts with, as on Windows. It is marked
// stock so that DeleteObject leaves it in place when a program deletes the handle SelectObject
// gave back.
HBITMAP DefaultMonoBitmap() {
  auto obj = std::make_shared<GdiObj>();
  obj->type = GdiObj::Bitmap;
  obj->mono = true;
  obj->stock = true;
  obj->image = std::make_shared<QImage>(1, 1, QImage::Format_RGB32);
  obj->image->fill(Qt::black);
  return RegisterGdi(obj);
}
}  // namespace

// Asks for a control's colours the Windows way: it sends the message with a temporary context and
// then reads back what the handler set through SetTextColor, SetBkColor and SetBkMode. The parent
// is asked, or the dialog itself for WM_CTLCOLORDLG. If there is nobody to ask, out.set stays as
// constructed.
CtlColors QueryCtlColors(WindowImpl* impl, UINT ctlMsg) {
  CtlColors out;
  if (!impl) return out;
  HWND target = ctlMsg == WM_CTLCOLORDLG ? impl->hwnd : impl->parent;
  if (!target || (ctlMsg != WM_CTLCOLORDLG && !impl->IsChild())) return out;
  auto dc = NewDc(DcImpl::Target::Attributes, impl->hwnd);
  bool edit = ctlMsg == WM_CTLCOLOREDIT || ctlMsg == WM_CTLCOLORLISTBOX;
  // The system colours go in first, so a handler that sets nothing leaves the control with its
  // usual look.
  dc->textColor = GetSysColor(COLOR_WINDOWTEXT);
  dc->bkColor = GetSysColor(edit ? COLOR_WINDOW : COLOR_BTNFACE);
  // The handler's result is read as a brush handle. A value that is not a registered object simply
  // gives no brush.
  auto brush = reinterpret_cast<HBRUSH>(
      Deliver(target, ctlMsg, reinterpret_cast<WPARAM>(dc->hdc), reinterpret_cast<LPARAM>(impl->hwnd)));
  out.set = true;
  out.text = ToQColor(dc->textColor);
  out.background = ToQColor(dc->bkColor);
  out.transparent = dc->bkMode == TRANSPARENT;
  // The colour is copied out, so the handler's brush need not outlive this call. A null brush
  // counts as a request for a transparent background.
  if (auto b = LookupGdi(brush); b && b->type == GdiObj::Brush && !b->nullBrush) {
    out.hasBrush = true;
    out.brush = ToQColor(b->color);
  } else if (b && b->nullBrush) {
    out.transparent = true;
  }
  DropDc(dc->hdc);
  return out;
}

}  // namespace platform::ui

using namespace platform::ui;

// ---- CGdiObject family ------------------------------------------------------------------------------

CGdiObject::~CGdiObject() { DeleteObject(); }

// The object takes over the handle and its destructor will delete it. A handle already held is
// replaced, not deleted, so call DeleteObject or Detach first.
BOOL CGdiObject::Attach(HGDIOBJ h) {
  if (!h) return FALSE;
  m_hObject = h;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return h;
}

// The member is cleared before the handle is released, so a second call, such as the destructor's,
// finds nothing to do.
BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return ::DeleteObject(h);
}

// Returns the single wrapper for a handle, making it on first use. It stays in Temporaries until
// ReleaseGdi removes the object, so callers may use the pointer that long and must not delete it.
// The cast fits because FromHandle picks T by the object's type.
template <class T>
static T* TempWrapper(HGDIOBJ h) {
  if (!h) return nullptr;
  std::lock_guard lock(g_gdiMutex);
  // Checked again under the lock, as the object may have been deleted since FromHandle looked it
  // up.
  if (!Objects().count(h)) return nullptr;
  auto& slot = Temporaries()[h];
  if (!slot) {
    slot.reset(new T());
    slot->m_hObject = h;
  }
  return static_cast<T*>(slot.get());
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ h) {
  auto obj = LookupGdi(h);
  if (!obj) return nullptr;
  switch (obj->type) {
    case GdiObj::Pen: return TempWrapper<CPen>(h);
    case GdiObj::Brush: return TempWrapper<CBrush>(h);
    case GdiObj::Font: return TempWrapper<CFont>(h);
    case GdiObj::Bitmap: return TempWrapper<CBitmap>(h);
    case GdiObj::Region: return TempWrapper<CRgn>(h);
  }
  return nullptr;
}
// The cast gives null when the handle belongs to another kind of object, for example a brush
// passed to CPen::FromHandle.
CPen* CPen::FromHandle(HPEN h) { return dynamic_cast<CPen*>(CGdiObject::FromHandle(h)); }
CBrush* CBrush::FromHandle(HBRUSH h) { return dynamic_cast<CBrush*>(CGdiObject::FromHandle(h)); }
CFont* CFont::FromHandle(HFONT h) { return dynamic_cast<CFont*>(CGdiObject::FromHandle(h)); }
CBitmap* CBitmap::FromHandle(HBITMAP h) { return dynamic_cast<CBitmap*>(CGdiObject::FromHandle(h)); }
CRgn* CRgn::FromHandle(HRGN h) { return dynamic_cast<CRgn*>(CGdiObject::FromHandle(h)); }

// The stock handle is held like an owned one; deleting it later does no harm because ReleaseGdi
// leaves stock objects alone.
BOOL CGdiObject::CreateStockObject(int index) {
  DeleteObject();
  m_hObject = GetStockObject(index);
  return m_hObject != nullptr;
}

int CGdiObject::GetObject(int size, void* out) const { return ::GetObject(m_hObject, size, out); }

// The old object goes before the new one is made, as in the Create methods below, so an object can
// be reused for several handles in turn without collecting them.
BOOL CPen::CreatePen(int style, int width, COLORREF color) {
  DeleteObject();
  m_hObject = ::CreatePen(style, width, color);
  return m_hObject != nullptr;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
  DeleteObject();
  m_hObject = ::CreateSolidBrush(color);
  return m_hObject != nullptr;
}

BOOL CBrush::CreateSysColorBrush(int index) { return CreateSolidBrush(GetSysColor(index)); }

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                       BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                       BYTE quality, BYTE pitchAndFamily, LPCSTR faceName) {
  LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  lf.lfStrikeOut = strikeOut;
  lf.lfCharSet = charSet;
  lf.lfOutPrecision = outPrecision;
  lf.lfClipPrecision = clipPrecision;
  lf.lfQuality = quality;
  lf.lfPitchAndFamily = pitchAndFamily;
  // The structure starts zeroed and at most LF_FACESIZE - 1 bytes are copied, so the name stays
  // terminated. Without a face name it is empty and MapFaceName falls back to DejaVu Sans.
  if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

BOOL CFont::CreateFontIndirect(const LOGFONT* lf) {
  DeleteObject();
  m_hObject = ::CreateFontIndirect(lf);
  return m_hObject != nullptr;
}

// Converts tenths of a point to pixels at the 96 dpi GetDeviceCaps reports: 90, or 9 pt, gives 90
// * 96 / 720 = 12, stored as -12. The context is not consulted.
BOOL CFont::CreatePointFont(int pointSizeTenths, LPCSTR faceName, CDC*) {
  LOGFONT lf{};
  lf.lfHeight = -MulDivRound(pointSizeTenths, 96, 720);
  lf.lfWeight = FW_NORMAL;
  if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

// Gives back the description the font was asked for, with the original face name, not the
// substitute MapFaceName chose.
int CFont::GetLogFont(LOGFONT* lf) const {
  auto obj = LookupGdi(m_hObject);
  if (!obj || obj->type != GdiObj::Font || !lf) return 0;
  *lf = obj->logFont;
  return sizeof(LOGFONT);
}

BOOL CBitmap::LoadBitmap(UINT resourceId) {
  DeleteObject();
  m_hObject = LoadBitmapResource(resourceId);
  return m_hObject != nullptr;
}

// Only integer ids packed into the pointer are supported. A real name returns FALSE and leaves the
// current bitmap in place.
BOOL CBitmap::LoadBitmap(LPCSTR resourceName) {
  if (IS_INTRESOURCE(resourceName)) return LoadBitmap(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(resourceName)));
  return FALSE;
}

BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  DeleteObject();
  m_hObject = ::CreateBitmap(width, height, planes, bitsPerPixel, bits);
  return m_hObject != nullptr;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  DeleteObject();
  m_hObject = ::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height);
  return m_hObject != nullptr;
}

int CBitmap::GetBitmap(BITMAP* bm) const { return ::GetObject(m_hObject, sizeof(BITMAP), bm); }

CSize CBitmap::GetBitmapDimension() const {
  auto img = BitmapImage(m_hObject);
  return img ? CSize(img->width(), img->height()) : CSize();
}

static HRGN NewRegion(const QRegion& r) {
  auto obj = std::make_shared<GdiObj>();
  obj->type = GdiObj::Region;
  obj->region = r;
  return RegisterGdi(obj);
}

BOOL CRgn::CreateRectRgn(int x1, int y1, int x2, int y2) {
  DeleteObject();
  m_hObject = ::CreateRectRgn(x1, y1, x2, y2);
  return TRUE;
}
BOOL CRgn::CreateRectRgnIndirect(LPCRECT r) { return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : FALSE; }
BOOL CRgn::CreateEllipticRgn(int x1, int y1, int x2, int y2) {
  DeleteObject();
  m_hObject = NewRegion(QRegion(QRect(x1, y1, x2 - x1, y2 - y1), QRegion::Ellipse));
  return TRUE;
}
// The flat function needs an existing destination, so an empty region is made first if this object
// holds none.
int CRgn::CombineRgn(const CRgn* a, const CRgn* b, int mode) {
  if (!m_hObject) m_hObject = NewRegion(QRegion());
  return ::CombineRgn(m_hObject, a ? a->m_hObject : nullptr, b ? b->m_hObject : nullptr, mode);
}
BOOL CRgn::PtInRegion(int x, int y) const {
  auto obj = LookupGdi(m_hObject);
  return obj && obj->region.contains(QPoint(x, y)) ? TRUE : FALSE;
}
int CRgn::GetRgnBox(LPRECT rect) const {
  auto obj = LookupGdi(m_hObject);
  if (!obj || !rect) return 0;
  // RECT's right and bottom lie one past the last pixel, so they are built from the width and
  // height: a box at 10 that is 5 wide ends at 15, while QRect::right() would say 14.
  QRect b = obj->region.boundingRect();
  *rect = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
  return obj->region.isEmpty() ? NULLREGION : obj->region.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// ---- flat GDI ----------------------------------------------------------------------------------------

HGDIOBJ GetStockObject(int index) { return StockObject(index); }

BOOL DeleteObject(HGDIOBJ object) { return ReleaseGdi(object) ? TRUE : FALSE; }

HBRUSH CreateSolidBrush(COLORREF color) {
  auto obj = std::make_shared<GdiObj>();
  obj->type = GdiObj::Brush;
  // Keeps the three colour bytes and drops the top one.
  obj->color = color & 0xFFFFFF;
  return RegisterGdi(obj);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  auto obj = std::make_shared<GdiObj>();
  obj->type = GdiObj::Pen;
  obj->penStyle = style;
  obj->penWidth = width;
  obj->color = color & 0xFFFFFF;
  return RegisterGdi(obj);
}

HFONT CreateFontIndirect(const LOGFONT* lf) {
  if (!lf) return nullptr;
  // Choosing the family and measuring the probe font need the application, so it has to exist
  // before FontFromLogFont runs.
  EnsureApplication();
  auto obj = std::make_shared<GdiObj>();
  obj->type = GdiObj::Font;
  obj->logFont = *lf;
  obj->font = FontFromLogFont(*lf);
  return RegisterGdi(obj);
}

// Stores every depth as RGB32 and remembers one-bit bitmaps with the mono flag, which ApplyRop
// uses to convert colours. Without bits, or with a depth other than 1, 24 or 32, the picture is
// black. The number of planes is ignored.
HBITMAP CreateBitmap(int width, int height, UINT, UINT bitsPerPixel, const void* bits) {
  if (width <= 0 || height <= 0) return nullptr;
  auto obj = std::make_shared<GdiObj>();
  obj->type = GdiObj::Bitmap;
  obj->mono = bitsPerPixel == 1;
  obj->image = std::make_shared<QImage>(width, height, QImage::Format_RGB32);
  obj->image->fill(Qt::black);
  if (bits) {
    const auto* b = static_cast<const BYTE*>(bits);
    if (bitsPerPixel == 1) {
      // Rows are padded to 16 bits: a width of 17 takes ((17 + 15) / 16) * 2 = 4 bytes.
      int stride = ((width + 15) / 16) * 2;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // The highest bit is the leftmost pixel: x = 9 reads byte 1, bit 6. A set bit is white.
          bool on = (b[y * stride + x / 8] >> (7 - x % 8)) & 1;
          obj->image->setPixel(x, y, on ? 0xFFFFFFFF : 0xFF000000);
        }
    } else if (bitsPerPixel == 32) {
      const auto* px = static_cast<const DWORD*>(bits);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) obj->image->setPixel(x, y, 0xFF000000u | (px[y * width + x] & 0xFFFFFF));
    } else if (bitsPerPixel == 24) {
      // These rows are padded to 16 bits as well: 3 pixels take 9 bytes and are stored in 10.
      int stride = ((width * 3 + 1) / 2) * 2;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const BYTE* p = b + y * stride + x * 3;
          // The bytes come in blue, green, red order.
          obj->image->setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    }
  }
  return RegisterGdi(obj);
}

// As on Windows, the result follows the bitmap now selected in a memory context. A context fresh
// from CreateCompatibleDC holds the monochrome pixel, so for a colour bitmap pass a window's
// context or select a colour bitmap first.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto d = FindDc(dc);
  bool mono = false;
  if (d && d->target == DcImpl::Target::Memory) {
    auto cur = LookupGdi(d->bitmap);
    mono = cur && cur->mono;
  }
  return CreateBitmap(width, height, 1, mono ? 1 : 32, nullptr);
}

// With no buffer it returns the size needed; with one that is too small it returns 0 and writes
// nothing. Only bitmaps and fonts are described, so pens, brushes and regions give 0.
int GetObject(HGDIOBJ object, int size, LPVOID out) {
  auto obj = LookupGdi(object);
  if (!obj) return 0;
  if (obj->type == GdiObj::Bitmap && obj->image) {
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = obj->image->width();
    bm.bmHeight = obj->image->height();
    bm.bmPlanes = 1;
    bm.bmBitsPixel = obj->mono ? 1 : 32;
    // Bytes per row as CreateBitmap expects them: 17 pixels give 4 bytes in monochrome and 68 in
    // colour.
    bm.bmWidthBytes = obj->mono ? ((bm.bmWidth + 15) / 16) * 2 : bm.bmWidth * 4;
    std::memcpy(out, &bm, sizeof bm);
    return sizeof(BITMAP);
  }
  if (obj->type == GdiObj::Font) {
    if (!out) return sizeof(LOGFONT);
    if (size < static_cast<int>(sizeof(LOGFONT))) return 0;
    std::memcpy(out, &obj->logFont, sizeof(LOGFONT));
    return sizeof(LOGFONT);
  }
  return 0;
}

// Accepts the corners in either order and leaves out the right and bottom edge. QRect's two-point
// form includes its last pixel, hence the -1: (10,0) and (0,5) cover x 0 to 9 and y 0 to 4.
HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
  return NewRegion(QRegion(QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1))));
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  auto d = LookupGdi(dest), ra = LookupGdi(a), rb = LookupGdi(b);
  if (!d || !ra) return 0;
  // The sources are copied before the result is written, so the destination may be one of them. A
  // missing second region counts as empty, and a mode not listed below copies the first.
  QRegion A = ra->region, B = rb ? rb->region : QRegion();
  switch (mode) {
    case RGN_AND: d->region = A & B; break;
    case RGN_OR: d->region = A | B; break;
    case RGN_XOR: d->region = A ^ B; break;
    case RGN_DIFF: d->region = A - B; break;
    default: d->region = A; break;
  }
  return d->region.isEmpty() ? NULLREGION : d->region.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// No window means the screen; a handle that is no longer a window gives null. The result is read
// right after the lambda, so this relies on OnUi finishing before it returns. The caller must
// release the context.
HDC GetDC(HWND wnd) {
  EnsureApplication();
  HDC out = nullptr;
  OnUi([&] {
    if (wnd && !Lookup(wnd)) return;
    out = NewDc(wnd ? DcImpl::Target::Client : DcImpl::Target::Screen, wnd)->hdc;
  });
  return out;
}

HDC GetWindowDC(HWND wnd) {
  EnsureApplication();
  HDC out = nullptr;
  OnUi([&] {
    if (wnd && !Lookup(wnd)) return;
    out = NewDc(wnd ? DcImpl::Target::Window : DcImpl::Target::Screen, wnd)->hdc;
  });
  return out;
}

// Each GetDC makes a context of its own, so releasing it drops it outright, with no count of
// users. Returns 0 if the handle is already gone.
int ReleaseDC(HWND, HDC dc) {
  if (!FindDc(dc)) return 0;
  DropDc(dc);
  return 1;
}

// The argument is ignored. Until a program selects a bitmap of its own, drawing reaches only the
// single default pixel.
HDC CreateCompatibleDC(HDC) {
  auto dc = NewDc(DcImpl::Target::Memory, nullptr);
  dc->bitmap = DefaultMonoBitmap();
  return dc->hdc;
}

BOOL DeleteDC(HDC dc) {
  if (!FindDc(dc)) return FALSE;
  DropDc(dc);
  return TRUE;
}

// Returns the handle it replaces so that the caller can select it again afterwards. An unknown
// context or object changes nothing and gives null, as does a bitmap outside a memory context,
// since only that kind draws into a bitmap.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto d = FindDc(dc);
  auto obj = LookupGdi(object);
  if (!d || !obj) return nullptr;
  HGDIOBJ old = nullptr;
  switch (obj->type) {
    case GdiObj::Pen: old = d->pen; d->pen = object; break;
    case GdiObj::Brush: old = d->brush; d->brush = object; break;
    case GdiObj::Font: old = d->font; d->font = object; break;
    case GdiObj::Bitmap:
      if (d->target != DcImpl::Target::Memory) return nullptr;
      old = d->bitmap;
      d->bitmap = object;
      break;
    case GdiObj::Region:
      // The region is copied, so changing or deleting it later does not move the clip. The result
      // is a region code dressed as a handle, not an object to select back.
      d->clip = obj->region;
      d->hasClip = true;
      return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(SIMPLEREGION));
  }
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF c) {
  auto d = FindDc(dc);
  if (!d) return CLR_INVALID;
  COLORREF old = d->textColor;
  d->textColor = c & 0xFFFFFF;
  return old;
}

COLORREF SetBkColor(HDC dc, COLORREF c) {
  auto d = FindDc(dc);
  if (!d) return CLR_INVALID;
  COLORREF old = d->bkColor;
  d->bkColor = c & 0xFFFFFF;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  auto d = FindDc(dc);
  if (!d) return 0;
  int old = d->bkMode;
  d->bkMode = mode;
  return old;
}

// Uses the brush passed in and leaves the selected one alone. Right and bottom are not filled. The
// rectangle and colour are taken before the switch to the UI thread.
int FillRect(HDC dc, const RECT* r, HBRUSH brush) {
  auto d = FindDc(dc);
  auto b = LookupGdi(brush);
  if (!d || !r || !b || b->nullBrush) return 0;
  QRect q(r->left, r->top, r->right - r->left, r->bottom - r->top);
  QColor c = ToQColor(b->color);
  OnUi([&] { d->Draw([&](QPainter& p, auto&) { p.fillRect(q, c); }, q); });
  return 1;
}

BOOL Rectangle(HDC dc, int x1, int y1, int x2, int y2) {
  auto d = FindDc(dc);
  if (!d) return FALSE;
  OnUi([&] {
    QPen pen = d->QtPen();
    QBrush brush = d->QtBrush();
    d->Draw([&](QPainter& p, auto&) {
      if (pen.style() == Qt::NoPen) {
        // Without an outline the filled area is one pixel smaller on the right and bottom.
        p.fillRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1), brush);
        return;
      }
      // The outline is laid inside the rectangle as four filled bars, so the pixels are exact. For
      // (0,0)-(10,8) and a pen of 1, the inside covers x 1 to 8 and y 1 to 6, the right bar is
      // column 9 and the bottom bar row 7.
      int w = pen.width();
      QRect outer(x1, y1, x2 - x1, y2 - y1);
      p.fillRect(outer.adjusted(w, w, -w, -w), brush);
      p.fillRect(QRect(x1, y1, x2 - x1, w), pen.color());
      p.fillRect(QRect(x1, y2 - w, x2 - x1, w), pen.color());
      p.fillRect(QRect(x1, y1, w, y2 - y1), pen.color());
      p.fillRect(QRect(x2 - w, y1, w, y2 - y1), pen.color());
    }, QRect(x1, y1, x2 - x1, y2 - y1));
  });
  return TRUE;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  auto d = FindDc(dc);
  if (!d) return FALSE;
  OnUi([&] {
    QRgb pattern = d->PatternColor();
    for (auto& s : d->Surfaces()) {
      // A negative width or height reaches left or up from (x,y), and normalizing turns it into an
      // ordinary rectangle.
      QRect r = QRect(x, y, width, height).normalized().translated(s.origin);
      // ApplyRop writes pixels directly, without a painter to clip it, so the clip is applied here
      // one rectangle at a time.
      for (const QRect& c : s.clip) ApplyRop(*s.image, r.intersected(c), nullptr, QRect(), pattern, rop, false, s.mono, d->textColor, d->bkColor,
                 d->bkColor);
      DcImpl::Refresh(s, r);
    }
  });
  return TRUE;
}

// Reads the source into a picture of its own, flips and scales it to the target's size, then
// combines it with the target through ApplyRop. Without a source context the operation works on
// brush and target alone.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth,
                int srcHeight, DWORD rop) {
  auto d = FindDc(dest);
  auto s = FindDc(src);
  if (!d) return FALSE;
  BOOL ok = TRUE;
  OnUi([&] {
    QImage source;
    bool srcMono = false;
    if (s) {
      QPoint o;
      QImage* img = s->SourceImage(o, srcMono);
      if (!img) {
        ok = FALSE;
        return;
      }
      QRect sr(xSrc + o.x(), ySrc + o.y(), srcWidth, srcHeight);
      // The copy lets source and target be the same surface, as when scrolling: pixels already
      // written are not read again.
      source = img->copy(sr.normalized());
      // A negative size flips the picture. It is done once for the source and once for the target
      // below, so two negative widths cancel out.
      if (srcWidth < 0 || srcHeight < 0) source = source.mirrored(srcWidth < 0, srcHeight < 0);
      // The fast scaling picks existing pixels and blends none, so masks stay pure black and white
      // and the comparison with the background colour still works.
      if (std::abs(srcWidth) != std::abs(width) || std::abs(srcHeight) != std::abs(height))
        source = source.scaled(std::abs(width), std::abs(height), Qt::IgnoreAspectRatio, Qt::FastTransformation);
      if (width < 0 || height < 0) source = source.mirrored(width < 0, height < 0);
    }
    QRgb pattern = d->PatternColor();
    for (auto& surf : d->Surfaces()) {
      QRect r = QRect(x, y, width, height).normalized().translated(surf.origin);
      // Each clip rectangle starts reading at the matching place in the source: with the target at
      // 10 and a clip from 14, reading starts at column 4. The target's colours are used for
      // monochrome sources, the source's background colour for monochrome targets.
      for (const QRect& c : surf.clip)
        ApplyRop(*surf.image, r.intersected(c), s ? &source : nullptr,
                 QRect(r.intersected(c).topLeft() - r.topLeft(), r.intersected(c).size()).translated(0, 0), pattern,
                 rop, srcMono, surf.mono, d->textColor, d->bkColor, s ? s->bkColor : d->bkColor);
      DcImpl::Refresh(surf, r);
    }
  });
  return ok;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
  return StretchBlt(dest, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count) {
  auto cdc = CDC::FromHandle(dc);
  return cdc ? cdc->TextOut(x, y, text, count) : FALSE;
}

// The answers are the same for every context. The 96 dpi must agree with the factor in
// CFont::CreatePointFont, or point sizes would no longer match what programs compute themselves.
int GetDeviceCaps(HDC, int index) {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL: return 32;
    default: return 0;
  }
}

// A fixed palette, independent of the desktop's theme, so that dialogs look alike everywhere. An
// unknown index gives the button face colour.
COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(10, 36, 106);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(64, 64, 64);
    case COLOR_3DLIGHT: return RGB(212, 208, 200);
    default: return RGB(212, 208, 200);
  }
}

// One shared brush per index, marked stock so that a program deleting it does not break later
// callers.
HBRUSH GetSysColorBrush(int index) {
  static std::mutex m;
  static std::map<int, HBRUSH> cache;
  std::lock_guard lock(m);
  auto& h = cache[index];
  if (!h) {
    auto obj = std::make_shared<GdiObj>();
    obj->type = GdiObj::Brush;
    obj->color = GetSysColor(index);
    obj->stock = true;
    h = RegisterGdi(obj);
  }
  return h;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      EnsureApplication();
      int v = 0;
      OnUi([&] {
        QScreen* s = QGuiApplication::primaryScreen();
        // Without a screen a size of 1024 x 768 is assumed, so layouts that divide by or centre on
        // it still work.
        QRect g = s ? s->geometry() : QRect(0, 0, 1024, 768);
        v = index == SM_CXSCREEN ? g.width() : g.height();
      });
      return v;
    }
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
  }
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  auto d = FindDc(dc);
  QImage img = IconImage(icon);
  if (!d || img.isNull()) return FALSE;
  OnUi([&] { d->Draw([&](QPainter& p, auto&) { p.drawImage(x, y, img); }, QRect(QPoint(x, y), img.size())); });
  return TRUE;
}

// ---- CDC ---------------------------------------------------------------------------------------

CDC::CDC() = default;

// Only a context taken over by AdoptImpl is dropped. Attached handles and the wrappers of
// FromHandle leave that to whoever made the context.
CDC::~CDC() {
  if (owned_ && m_hDC) DropDc(m_hDC);
}

// Returns the same wrapper for a handle each time. It belongs to the context, so the pointer is
// good until the context is released.
CDC* CDC::FromHandle(HDC h) {
  auto d = FindDc(h);
  if (!d) return nullptr;
  if (!d->wrapper) {
    d->wrapper = std::make_unique<CDC>();
    d->wrapper->m_hDC = h;
    // This shared_ptr points at the context without owning it. An owning one would form a cycle,
    // context to wrapper and back, and neither would be freed.
    d->wrapper->impl_ = std::shared_ptr<DcImpl>(std::shared_ptr<DcImpl>(), d.get());
  }
  return d->wrapper.get();
}

// Shares the context but does not own its handle, which the caller still has to release.
BOOL CDC::Attach(HDC h) {
  auto d = FindDc(h);
  if (!d) return FALSE;
  m_hDC = h;
  impl_ = d;
  owned_ = false;
  return TRUE;
}

HDC CDC::Detach() {
  HDC h = m_hDC;
  m_hDC = nullptr;
  impl_.reset();
  owned_ = false;
  return h;
}

// Makes this object the owner, so its destructor drops the context. The paint, client and window
// contexts below all come through here, which is why their own destructors have nothing to do.
void CDC::AdoptImpl(std::shared_ptr<DcImpl> impl) {
  impl_ = std::move(impl);
  m_hDC = impl_ ? impl_->hdc : nullptr;
  owned_ = true;
}

BOOL CDC::CreateCompatibleDC(CDC*) {
  HDC h = ::CreateCompatibleDC(nullptr);
  AdoptImpl(FindDc(h));
  return m_hDC != nullptr;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  DropDc(m_hDC);
  m_hDC = nullptr;
  impl_.reset();
  return TRUE;
}

// The result is the temporary wrapper of the old object, not the C++ object the program selected
// earlier. Use it to select the old object back; do not delete it. The other overloads work alike.
CPen* CDC::SelectObject(CPen* pen) {
  return pen ? CPen::FromHandle(::SelectObject(m_hDC, pen->m_hObject)) : nullptr;
}
CBrush* CDC::SelectObject(CBrush* brush) {
  return brush ? CBrush::FromHandle(::SelectObject(m_hDC, brush->m_hObject)) : nullptr;
}
CFont* CDC::SelectObject(CFont* font) {
  return font ? CFont::FromHandle(::SelectObject(m_hDC, font->m_hObject)) : nullptr;
}
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  return bitmap ? CBitmap::FromHandle(::SelectObject(m_hDC, bitmap->m_hObject)) : nullptr;
}
CGdiObject* CDC::SelectObject(CGdiObject* object) {
  return object ? CGdiObject::FromHandle(::SelectObject(m_hDC, object->m_hObject)) : nullptr;
}
CGdiObject* CDC::SelectStockObject(int index) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, GetStockObject(index)));
}
CFont* CDC::GetCurrentFont() const { return impl_ ? CFont::FromHandle(impl_->font) : nullptr; }

COLORREF CDC::SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
COLORREF CDC::GetTextColor() const { return impl_ ? impl_->textColor : 0; }
COLORREF CDC::SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
COLORREF CDC::GetBkColor() const { return impl_ ? impl_->bkColor : 0; }
int CDC::SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
int CDC::GetBkMode() const { return impl_ ? impl_->bkMode : 0; }
// The mode is not stored, as StretchBlt always picks existing pixels when it scales; the result
// names the mode that does so.
int CDC::SetStretchBltMode(int) { return COLORONCOLOR; }

// Also leaves the colour as the context's background colour, as MFC does, so opaque text drawn
// next gets this background.
void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  if (!rect || !impl_) return;
  ::SetBkColor(m_hDC, color);
  QRect q(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  QColor c = ToQColor(color);
  OnUi([&] { impl_->Draw([&](QPainter& p, auto&) { p.fillRect(q, c); }, q); });
}
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, color);
}
void CDC::FillRect(LPCRECT rect, CBrush* brush) {
  if (brush) ::FillRect(m_hDC, rect, brush->m_hObject);
}
// Draws a frame one pixel wide inside the rectangle, in the brush's colour; the pen plays no part.
// QRect's right() and bottom() are the last pixels inside, so no -1 is needed.
void CDC::FrameRect(LPCRECT rect, CBrush* brush) {
  if (!rect || !brush || !impl_) return;
  auto b = LookupGdi(brush->m_hObject);
  if (!b) return;
  QColor c = ToQColor(b->color);
  QRect q(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  OnUi([&] {
    impl_->Draw([&](QPainter& p, auto&) {
      p.fillRect(QRect(q.left(), q.top(), q.width(), 1), c);
      p.fillRect(QRect(q.left(), q.bottom(), q.width(), 1), c);
      p.fillRect(QRect(q.left(), q.top(), 1, q.height()), c);
      p.fillRect(QRect(q.right(), q.top(), 1, q.height()), c);
    }, q);
  });
}
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight) {
  FillSolidRect(x, y, cx - 1, 1, topLeft);
  FillSolidRect(x, y, 1, cy - 1, topLeft);
  // A width or height of -1 means the pixels just before the given edge: with x = 0 and cx = 10
  // this fills column 9. The sides drawn last own the corners they share with the light ones.
  FillSolidRect(x + cx, y, -1, cy, bottomRight);
  FillSolidRect(x, y + cy, cx, -1, bottomRight);
}
void CDC::Draw3dRect(LPCRECT r, COLORREF topLeft, COLORREF bottomRight) {
  if (r) Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, topLeft, bottomRight);
}
BOOL CDC::FillRgn(CRgn* rgn, CBrush* brush) {
  if (!rgn || !brush || !impl_) return FALSE;
  auto r = LookupGdi(rgn->m_hObject);
  auto b = LookupGdi(brush->m_hObject);
  if (!r || !b) return FALSE;
  QColor c = ToQColor(b->color);
  OnUi([&] {
    impl_->Draw([&](QPainter& p, auto&) {
      for (const QRect& q : r->region) p.fillRect(q, c);
    }, r->region.boundingRect());
  });
  return TRUE;
}
BOOL CDC::Rectangle(int x1, int y1, int x2, int y2) { return ::Rectangle(m_hDC, x1, y1, x2, y2); }
BOOL CDC::Rectangle(LPCRECT r) { return r ? Rectangle(r->left, r->top, r->right, r->bottom) : FALSE; }
BOOL CDC::Ellipse(int x1, int y1, int x2, int y2) {
  if (!impl_) return FALSE;
  OnUi([&] {
    QPen pen = impl_->QtPen();
    QBrush brush = impl_->QtBrush();
    impl_->Draw([&](QPainter& p, auto&) {
      p.setPen(pen);
      p.setBrush(brush);
      // Qt's outline reaches one pixel past the size given when the pen is 1 wide, so the size is
      // cut by one to stay inside x2 and y2.
      p.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
    }, QRect(x1, y1, x2 - x1, y2 - y1).normalized().adjusted(-pen.width(), -pen.width(), pen.width(), pen.width()));
  });
  return TRUE;
}
BOOL CDC::Ellipse(LPCRECT r) { return r ? Ellipse(r->left, r->top, r->right, r->bottom) : FALSE; }
CPoint CDC::MoveTo(int x, int y) {
  if (!impl_) return CPoint();
  CPoint old(impl_->pos.x(), impl_->pos.y());
  impl_->pos = QPoint(x, y);
  return old;
}
BOOL CDC::LineTo(int x, int y) {
  if (!impl_) return FALSE;
  QPoint from = impl_->pos, to(x, y);
  OnUi([&] {
    QPen pen = impl_->QtPen();
    // Nothing is drawn without a pen, yet the position still moves to the end point below.
    if (pen.style() == Qt::NoPen) return;
    QColor c = pen.color();
    impl_->Draw([&](QPainter& p, auto&) {
      // Wide and dashed lines go through Qt's painter; thin solid ones are set pixel by pixel.
      if (pen.width() > 1 || pen.style() != Qt::SolidLine) {
        p.setPen(pen);
        p.drawLine(from, to);
        return;
      }
      // Bresenham without the end point, as the platform draws lines.
      int dx = std::abs(to.x() - from.x()), dy = -std::abs(to.y() - from.y());
      // From (0,0) to (3,1), dx is 3, dy -1 and err 2. The loop sets (0,0), (1,0) and (2,1) and
      // stops on reaching (3,1), so joined lines do not draw their common point twice.
      int sx = from.x() < to.x() ? 1 : -1, sy = from.y() < to.y() ? 1 : -1, err = dx + dy;
      int cx = from.x(), cy = from.y();
      while (cx != to.x() || cy != to.y()) {
        p.fillRect(QRect(cx, cy, 1, 1), c);
        int e2 = 2 * err;
        if (e2 >= dy) {
          err += dy;
          cx += sx;
        }
        if (e2 <= dx) {
          err += dx;
          cy += sy;
        }
      }
    }, QRect(from, to).normalized().adjusted(-pen.width(), -pen.width(), pen.width(), pen.width()));
  });
  impl_->pos = to;
  return TRUE;
}
COLORREF CDC::SetPixel(int x, int y, COLORREF c) {
  if (!impl_) return CLR_INVALID;
  QColor q = ToQColor(c);
  OnUi([&] { impl_->Draw([&](QPainter& p, auto&) { p.fillRect(QRect(x, y, 1, 1), q); }, QRect(x, y, 1, 1)); });
  return c;
}
COLORREF CDC::GetPixel(int x, int y) const {
  if (!impl_) return CLR_INVALID;
  COLORREF out = CLR_INVALID;
  OnUi([&] {
    QPoint o;
    bool mono = false;
    QImage* img = impl_->SourceImage(o, mono);
    // A point outside the picture leaves CLR_INVALID as the answer.
    if (img && img->rect().contains(QPoint(x, y) + o)) out = FromQColor(QColor::fromRgb(img->pixel(QPoint(x, y) + o)));
  });
  return out;
}

// A negative count means the text ends at its terminator. No extent is passed to Draw, so a window
// written on outside its paint is repainted whole.
BOOL CDC::TextOut(int x, int y, LPCSTR text, int count) {
  if (!impl_ || !text) return FALSE;
  std::string s = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
  OnUi([&] {
    QFont f = impl_->Font();
    QString q = ToQt(s);
    QFontMetrics fm(f);
    QColor fg = ToQColor(impl_->textColor), bg = ToQColor(impl_->bkColor);
    bool opaque = impl_->bkMode == OPAQUE;
    impl_->Draw([&](QPainter& p, auto&) {
      QRect box(x, y, fm.horizontalAdvance(q), fm.height());
      if (opaque) p.fillRect(box, bg);
      p.setFont(f);
      p.setPen(fg);
      // y is the top of the text cell while Qt draws from the baseline, so the ascent is added.
      p.drawText(QPoint(x, y + fm.ascent()), q);
    });
  });
  return TRUE;
}
BOOL CDC::TextOut(int x, int y, const CString& text) { return TextOut(x, y, text.GetString(), text.GetLength()); }

// Translates the DT_ flags to Qt's alignment flags, measures, and then draws unless only the size
// was wanted. Returns the height of the text in both cases, or 0 when an argument is missing.
int CDC::DrawText(LPCSTR text, int count, LPRECT rect, UINT format) {
  if (!impl_ || !text || !rect) return 0;
  std::string s = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
  int height = 0;
  OnUi([&] {
    QFont f = impl_->Font();
    QString q = ToQt(s);
    // Stripped before measuring, so that the prefix marks do not count in the width.
    if (!(format & DT_NOPREFIX)) q = StripMnemonic(q);
    int flags = 0;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    // Vertical alignment counts only together with DT_SINGLELINE; other text starts at the top.
    if (format & DT_SINGLELINE)
      flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    else
      flags |= Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
    QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    QFontMetrics fm(f);
    QRect bound = fm.boundingRect(r, flags, q);
    height = bound.height();
    // Keeps the left and top edge, sets the other two to the measured size and draws nothing.
    if (format & DT_CALCRECT) {
      rect->right = rect->left + std::max(bound.width(), (format & DT_WORDBREAK) ? 0 : 0);
      rect->bottom = rect->top + bound.height();
      return;
    }
    QColor fg = ToQColor(impl_->textColor), bg = ToQColor(impl_->bkColor);
    bool opaque = impl_->bkMode == OPAQUE;
    impl_->Draw([&](QPainter& p, auto&) {
      // Intersecting keeps the clip that Draw set for the surface; replacing it would let text out
      // of the client area.
      if (!(format & DT_NOCLIP)) p.setClipRect(r, Qt::IntersectClip);
      p.setFont(f);
      // Opaque mode fills behind the text only, not the whole rectangle.
      if (opaque) p.fillRect(bound, bg);
      p.setPen(fg);
      p.drawText(r, flags, q);
    });
  });
  return height;
}
int CDC::DrawText(const CString& text, LPRECT rect, UINT format) {
  return DrawText(text.GetString(), text.GetLength(), rect, format);
}
// Uses the same width and line height as the box TextOut fills, so callers can place pieces of
// text side by side. The height does not depend on the text.
CSize CDC::GetTextExtent(LPCSTR text, int count) const {
  if (!impl_ || !text) return CSize();
  std::string s = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
  QFontMetrics fm(impl_->Font());
  return CSize(fm.horizontalAdvance(ToQt(s)), fm.height());
}
CSize CDC::GetTextExtent(const CString& text) const { return GetTextExtent(text.GetString(), text.GetLength()); }
BOOL CDC::GetTextMetrics(TEXTMETRIC* tm) const {
  if (!impl_ || !tm) return FALSE;
  QFontMetrics fm(impl_->Font());
  *tm = TEXTMETRIC{};
  tm->tmHeight = fm.height();
  tm->tmAscent = fm.ascent();
  tm->tmDescent = fm.descent();
  tm->tmExternalLeading = fm.leading();
  tm->tmAveCharWidth = fm.averageCharWidth();
  tm->tmMaxCharWidth = fm.maxWidth();
  tm->tmWeight = impl_->Font().weight();
  return TRUE;
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop) {
  return ::BitBlt(m_hDC, x, y, width, height, src ? src->m_hDC : nullptr, xSrc, ySrc, rop);
}
BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, int srcWidth, int srcHeight,
                     DWORD rop) {
  return ::StretchBlt(m_hDC, x, y, width, height, src ? src->m_hDC : nullptr, xSrc, ySrc, srcWidth, srcHeight, rop);
}
BOOL CDC::PatBlt(int x, int y, int width, int height, DWORD rop) { return ::PatBlt(m_hDC, x, y, width, height, rop); }
BOOL CDC::DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
int CDC::GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
// Null removes the clip. Otherwise the region is copied, so the program may delete it straight
// away; an unknown region leaves the present clip alone.
int CDC::SelectClipRgn(CRgn* rgn) {
  if (!impl_) return 0;
  if (!rgn) {
    impl_->hasClip = false;
    return SIMPLEREGION;
  }
  auto r = LookupGdi(rgn->m_hObject);
  if (!r) return 0;
  impl_->clip = r->region;
  impl_->hasClip = true;
  return r->region.rectCount() <= 1 ? SIMPLEREGION : COMPLEXREGION;
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
  OnUi([&] { AdoptImpl(NewDc(DcImpl::Target::Paint, m_hWnd)); });
  RECT r{0, 0, 0, 0};
  // paintRect includes its last pixel, while RECT ends one past it, hence the + 1. If the window
  // is not painting, rcPaint is empty.
  if (WindowImpl* impl = Lookup(m_hWnd); impl && impl->paintTarget)
    r = RECT{impl->paintRect.left(), impl->paintRect.top(), impl->paintRect.right() + 1, impl->paintRect.bottom() + 1};
  m_ps.rcPaint = r;
  m_ps.fErase = TRUE;
}
CPaintDC::~CPaintDC() = default;

// Without a window the context covers the screen. AdoptImpl makes it this object's own, so it is
// released when the object goes out of scope.
CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
  EnsureApplication();
  OnUi([&] { AdoptImpl(NewDc(m_hWnd ? DcImpl::Target::Client : DcImpl::Target::Screen, m_hWnd)); });
}
CClientDC::~CClientDC() = default;

// Like CClientDC, but (0,0) is the corner of the window with its frame instead of that of the
// client area.
CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
  EnsureApplication();
  OnUi([&] { AdoptImpl(NewDc(m_hWnd ? DcImpl::Target::Window : DcImpl::Target::Screen, m_hWnd)); });
}
CWindowDC::~CWindowDC() = default;
