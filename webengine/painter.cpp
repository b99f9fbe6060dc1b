/*
 * Answers the HTML library's callbacks on cairo. Font requests become text-system fonts; text,
 * list markers, backgrounds, borders and images are drawn onto the cairo context passed as the
 * drawing handle; addresses, titles, images and style sheets go to the host. Clip rectangles from
 * set_clip are stacked in `clips`, and each drawing call intersects them in applyClips inside its
 * own cairo_save/cairo_restore pair, so no clip or source leaks between calls. Each drawing call
 * first settles the view background deferred on the context, except that an opaque root canvas
 * with no clips drops it unpainted. When a budget is set, text measuring, image sizing and image
 * drawing are charged to it and stop once it refuses.
 */
#include "webengine/painter.h"

#include "webengine/asciitext.h"

#include <algorithm>
#include <cmath>

namespace eawebkit::engine {
namespace {

// The library's decoration bits are passed straight through to the text system, so its flag values
// must equal these constants.
static_assert(litehtml::font_decoration_underline == kUnderline && litehtml::font_decoration_linethrough == kLineThrough &&
              litehtml::font_decoration_overline == kOverline);

// Returned by get_default_font_size, in pixels.
constexpr int kDefaultFontSize = 16;
// Beyond any page, and well inside cairo's fixed-point range (24.8 bits).
constexpr int kUnbounded = 1 << 20;

// The library's drawing handle is the cairo context itself, cast back here.
cairo_t* context(litehtml::uint_ptr hdc)
{
    return reinterpret_cast<cairo_t*>(hdc);
}

// Font handles are textSystem::font pointers made by create_font and freed by delete_font.
textSystem::font* fontOf(litehtml::uint_ptr hFont)
{
    return reinterpret_cast<textSystem::font*>(hFont);
}

// Maps 0–255 channels to cairo's 0–1 range: 255 gives 1.0 and 128 about 0.502.
rgba colour(const litehtml::web_color& c)
{
    return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

void setColour(cairo_t* cr, const litehtml::web_color& c)
{
    rgba v = colour(c);
    cairo_set_source_rgba(cr, v.red, v.green, v.blue, v.alpha);
}

// Any one non-zero horizontal or vertical radius sends the whole shape down the path-building
// branch.
bool hasRadius(const litehtml::border_radiuses& r)
{
    return r.top_left_x || r.top_left_y || r.top_right_x || r.top_right_y || r.bottom_right_x || r.bottom_right_y ||
           r.bottom_left_x || r.bottom_left_y;
}

// A quarter ellipse around (cx, cy) from angle a to angle b.
void corner(cairo_t* cr, double cx, double cy, double rx, double ry, double a, double b)
{
    // A zero radius would scale cairo's matrix to zero, which cairo cannot invert, so a straight
    // line to the arc's start point stands in for the arc; with both radii zero that point is (cx,
    // cy) itself.
    if (rx <= 0 || ry <= 0) {
        cairo_line_to(cr, cx + rx * std::cos(a), cy + ry * std::sin(a));
        return;
    }
    // The unit circle is drawn under a translate and scale so that it becomes an ellipse; the
    // restore brings back the caller's matrix while the path already added stays.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, a, b);
    cairo_restore(cr);
}

void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, const litehtml::border_radiuses& r)
{
    // Without radii a plain rectangle gives the same outline with one call.
    if (!hasRadius(r)) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    const double pi = M_PI;
    // A new sub-path keeps the first arc from being joined by a line to whatever current point the
    // path had.
    cairo_new_sub_path(cr);
    // Corners go clockwise on screen from the top right, each arc ending where the next edge
    // begins; in cairo's y-down space -pi/2 points up. A 100x50 box at the origin with radii 10
    // has its top-right arc centred at (90, 10), running from (90, 0) to (100, 10).
    corner(cr, x + w - r.top_right_x, y + r.top_right_y, r.top_right_x, r.top_right_y, -pi / 2, 0);
    corner(cr, x + w - r.bottom_right_x, y + h - r.bottom_right_y, r.bottom_right_x, r.bottom_right_y, 0, pi / 2);
    corner(cr, x + r.bottom_left_x, y + h - r.bottom_left_y, r.bottom_left_x, r.bottom_left_y, pi / 2, pi);
    corner(cr, x + r.top_left_x, y + r.top_left_y, r.top_left_x, r.top_left_y, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void roundedRectangle(cairo_t* cr, const litehtml::position& p, const litehtml::border_radiuses& r)
{
    roundedRectangle(cr, p.x, p.y, p.width, p.height, r);
}

// Insets of the four edges, in pixels from the border box.
struct insets {
    double left, top, right, bottom;
};

// An inset rectangle at `factor` of each side's border width: 0 is the border box edge, 1 the
// padding edge, 1/3 a third of the way in.
insets scaled(const litehtml::borders& b, double factor)
{
    return {b.left.width * factor, b.top.width * factor, b.right.width * factor, b.bottom.width * factor};
}

enum class side { left, top, right, bottom };

// The band of one side between two inset rectangles, with mitred corners.
void band(cairo_t* cr, const litehtml::position& box, side s, const insets& outer, const insets& inner)
{
    double x0 = box.x, y0 = box.y, x1 = box.x + box.width, y1 = box.y + box.height;
    struct point {
        double x, y;
    };
    // Corners of the outer and inner inset rectangles, in the order the kFrom table below indexes.
    point o[4] = {{x0 + outer.left, y0 + outer.top}, {x1 - outer.right, y0 + outer.top},
                  {x1 - outer.right, y1 - outer.bottom}, {x0 + outer.left, y1 - outer.bottom}};
    point i[4] = {{x0 + inner.left, y0 + inner.top}, {x1 - inner.right, y0 + inner.top},
                  {x1 - inner.right, y1 - inner.bottom}, {x0 + inner.left, y1 - inner.bottom}};
    // Corners in order top-left, top-right, bottom-right, bottom-left; a side runs between two of them.
    static constexpr int kFrom[] = {3, 0, 1, 2};
    // Left runs from bottom-left (3) to top-left (0), top from 0 to 1, right from 1 to 2 and
    // bottom from 2 to 3. Joining two outer and two inner corners gives slanted ends, which are
    // the mitres shared with the neighbouring sides.
    int a = kFrom[int(s)], b = (a + 1) % 4;
    cairo_move_to(cr, o[a].x, o[a].y);
    cairo_line_to(cr, o[b].x, o[b].y);
    cairo_line_to(cr, i[b].x, i[b].y);
    cairo_line_to(cr, i[a].x, i[a].y);
    // The path is only closed here; draw_borders fills it with the side's colour.
    cairo_close_path(cr);
}

// Dotted and dashed sides: a dashed line along the middle of the side.
void dashedSide(cairo_t* cr, const litehtml::position& box, side s, const litehtml::border& b)
{
    // The line is as wide as the border and runs half its width in from the edge, so the stroke
    // covers the border band exactly.
    double w = b.width, half = w / 2;
    double x0 = box.x, y0 = box.y, x1 = box.x + box.width, y1 = box.y + box.height;
    // Dash and gap are equal: one border width each for dotted, three for dashed, so a 2-pixel
    // dashed side strokes 6 on and 6 off.
    double dash[2] = {b.style == litehtml::border_style_dotted ? w : 3 * w,
                      b.style == litehtml::border_style_dotted ? w : 3 * w};
    // The save and restore bring back the caller's line width and dash, so later strokes are not
    // dashed.
    cairo_save(cr);
    cairo_set_line_width(cr, w);
    cairo_set_dash(cr, dash, 2, 0);
    // Each line spans the full box side, so neighbouring dashed sides overlap at the corners.
    switch (s) {
    case side::left:
        cairo_move_to(cr, x0 + half, y0);
        cairo_line_to(cr, x0 + half, y1);
        break;
    case side::top:
        cairo_move_to(cr, x0, y0 + half);
        cairo_line_to(cr, x1, y0 + half);
        break;
    case side::right:
        cairo_move_to(cr, x1 - half, y0);
        cairo_line_to(cr, x1 - half, y1);
        break;
    case side::bottom:
        cairo_move_to(cr, x0, y1 - half);
        cairo_line_to(cr, x1, y1 - half);
        break;
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

bool visible(const litehtml::border& b)
{
    // A side with zero width, style none or hidden, or a fully transparent colour draws nothing
    // and is skipped.
    return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden &&
           b.color.alpha > 0;
}

bool sameBorder(const litehtml::border& a, const litehtml::border& b)
{
    // Colours are compared channel by channel, alpha included.
    return a.width == b.width && a.style == b.style && a.color.red == b.color.red && a.color.green == b.color.green &&
           a.color.blue == b.color.blue && a.color.alpha == b.color.alpha;
}

// A rounded border of one width, style and colour all round.
bool drawRoundedBorder(cairo_t* cr, const litehtml::borders& borders, const litehtml::position& box)
{
    const litehtml::border& b = borders.top;
    // Only a solid border with some radius and all four sides alike is stroked as one rounded
    // outline; every other case returns false and draw_borders paints the sides one by one.
    if (!hasRadius(borders.radius) || !sameBorder(b, borders.left) || !sameBorder(b, borders.right) ||
        !sameBorder(b, borders.bottom) || b.style != litehtml::border_style_solid)
        return false;
    // A stroke is centred on its path, so the path is inset by half the width and the radii shrink
    // to match; width 4 with radius 10 puts the path 2 pixels in with radius 8.
    double half = b.width / 2.0;
    litehtml::border_radiuses r = borders.radius;
    litehtml::margins shrink;
    shrink.left = shrink.right = shrink.top = shrink.bottom = int(half);
    r -= shrink;
    roundedRectangle(cr, box.x + half, box.y + half, box.width - b.width, box.height - b.width, r);
    setColour(cr, b.color);
    cairo_set_line_width(cr, b.width);
    cairo_stroke(cr);
    return true;
}

std::string markerText(const litehtml::list_marker& marker)
{
    int n = marker.index;
    switch (marker.marker_type) {
    case litehtml::list_style_type_lower_alpha:
    case litehtml::list_style_type_lower_latin:
    case litehtml::list_style_type_upper_alpha:
    case litehtml::list_style_type_upper_latin: {
        // Letters count in bijective base 26: 1 is "a", 26 is "z", 27 is "aa". For 28, (28-1)%26
        // gives 'b', then (28-1)/26 = 1 gives 'a' in front, so "ab". Zero and negative indices
        // print as "a".
        bool upper = marker.marker_type == litehtml::list_style_type_upper_alpha ||
                     marker.marker_type == litehtml::list_style_type_upper_latin;
        std::string letters;
        for (int v = std::max(n, 1); v > 0; v = (v - 1) / 26)
            letters.insert(letters.begin(), char((upper ? 'A' : 'a') + (v - 1) % 26));
        return letters + ".";
    }
    // Every other style reaching here is numbered in decimal with a full stop, as "3.".
    default:
        return std::to_string(n) + ".";
    }
}

// An @import names its sheet as a string or as url(...).
std::string_view importTarget(std::string_view url)
{
    // Example: ` url( "a.css" ) ` trims to `url( "a.css" )`, loses the `url(`, the `)` and the
    // inner spaces to become `"a.css"`, then loses its matching quotes to become `a.css`. A bare
    // `url()` is too short to unwrap.
    url = trimSpaces(url);
    if (url.size() > 5 && equalsNoCase(url.substr(0, 4), "url(") && url.ends_with(')'))
        url = trimSpaces(url.substr(4, url.size() - 5));
    if (url.size() >= 2 && (url.front() == '"' || url.front() == '\'') && url.back() == url.front())
        url = url.substr(1, url.size() - 2);
    return url;
}

// The address of this object, not its value, keys the deferred colour in each cairo context's user
// data.
const cairo_user_data_key_t kDeferredBackground{};

// The deferred background is forgotten without being drawn.
void dropBackground(cairo_t* cr)
{
    // No destroy function was registered, so forgetting the colour frees nothing.
    cairo_set_user_data(cr, &kDeferredBackground, nullptr, nullptr);
}

// The root's opaque colour, drawn over everything the view is painting.
bool coversTheView(const litehtml::background_paint& bg, const std::vector<litehtml::position>& clips)
{
    // Only an opaque root background with no clip in force is sure to cover the whole view and
    // hide a background drawn before it.
    return bg.is_root && bg.color.alpha == 255 && clips.empty();
}

} // namespace

void deferBackground(cairo_t* cr, const rgba& colour)
{
    // Only the colour's address is stored, not a copy, so the colour must stay alive until the
    // context settles or drops it.
    cairo_set_user_data(cr, &kDeferredBackground, const_cast<rgba*>(&colour), nullptr);
}

void settleBackground(cairo_t* cr)
{
    // Null means nothing is pending: either nothing was deferred or it was already settled or
    // dropped.
    const auto* colour = static_cast<const rgba*>(cairo_get_user_data(cr, &kDeferredBackground));
    if (!colour)
        return;
    // Forgotten before painting, so one deferral paints at most once.
    dropBackground(cr);
    cairo_save(cr);
    // SOURCE replaces the pixels, alpha included, instead of blending over them, so a translucent
    // colour lands on the surface as given.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, colour->red, colour->green, colour->blue, colour->alpha);
    cairo_paint(cr);
    cairo_restore(cr);
}

void painter::setViewport(int width, int height)
{
    // Read by get_client_rect and get_media_features.
    viewportWidth = width;
    viewportHeight = height;
}

litehtml::uint_ptr painter::create_font(const char* faceName, int size, int weight, litehtml::font_style italic,
                                        unsigned int decoration, litehtml::font_metrics* fm)
{
    fontMetrics metrics;
    // A null face name becomes an empty family list, which the text system resolves to its
    // standard family.
    textSystem::font* f = text.createFont(faceName ? faceName : "", size, weight,
                                          italic == litehtml::fontStyleItalic, decoration, metrics);
    if (fm) {
        fm->height = metrics.height;
        fm->ascent = metrics.ascent;
        fm->descent = metrics.descent;
        fm->x_height = metrics.xHeight;
        // Spaces are handed to draw_text too for italic text or text with any decoration.
        fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
    }
    // The pointer itself is the handle; delete_font frees it.
    return reinterpret_cast<litehtml::uint_ptr>(f);
}

void painter::delete_font(litehtml::uint_ptr hFont)
{
    text.deleteFont(fontOf(hFont));
}

int painter::text_width(const char* str, litehtml::uint_ptr hFont)
{
    // Null text measures as empty; the width is 0 when no face resolves or the budget refuses.
    return text.textWidth(fontOf(hFont), str ? str : "", budget);
}

void painter::draw_text(litehtml::uint_ptr hdc, const char* str, litehtml::uint_ptr hFont, litehtml::web_color color,
                        const litehtml::position& pos)
{
    cairo_t* cr = context(hdc);
    // Settled before this call's clip is applied, so a deferred background fills the whole
    // context.
    settleBackground(cr);
    cairo_save(cr);
    applyClips(cr);
    textSystem::font* f = fontOf(hFont);
    // The library gives a box, and the baseline sits the font's laid-out descent above its bottom:
    // a box at y 10 with height 20 and descent 4 puts the baseline at 26.
    text.drawText(cr, f, str ? str : "", pos.x, pos.bottom() - text.descent(f), colour(color), budget);
    cairo_restore(cr);
}

int painter::pt_to_px(int pt) const
{
    // 96 pixels per inch over 72 points per inch: 12pt becomes 16px, and 10pt, 13.33, rounds to
    // 13.
    return int(std::lround(pt * 96.0 / 72.0));
}

int painter::get_default_font_size() const
{
    return kDefaultFontSize;
}

const char* painter::get_default_font_name() const
{
    return text.standardFamily().c_str();
}

void painter::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker)
{
    cairo_t* cr = context(hdc);
    settleBackground(cr);
    cairo_save(cr);
    applyClips(cr);
    const litehtml::position& p = marker.pos;
    if (!marker.image.empty()) {
        // An image marker is drawn only once the host has the image; until then nothing is drawn,
        // not even a fallback shape.
        if (cairo_surface_t* image = host.image(host.resolve(marker.image, marker.baseurl ? marker.baseurl : "")))
            drawImage(cr, image, p);
    } else {
        setColour(cr, marker.color);
        switch (marker.marker_type) {
        case litehtml::list_style_type_none:
            break;
        case litehtml::list_style_type_circle:
            cairo_set_line_width(cr, 1);
            // Line width 1 with a radius half a pixel short of half the width keeps the stroke
            // inside the marker box; the radius never goes below 0.5.
            cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, std::max(p.width / 2.0 - 0.5, 0.5), 0, 2 * M_PI);
            cairo_stroke(cr);
            break;
        case litehtml::list_style_type_disc:
            cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case litehtml::list_style_type_square:
            cairo_rectangle(cr, p.x, p.y, p.width, p.height);
            cairo_fill(cr);
            break;
        default: {
            textSystem::font* f = fontOf(marker.font);
            std::string label = markerText(marker);
            int width = text.textWidth(f, label, budget);
            // Text markers are right-aligned in the marker box, with their baseline on its bottom
            // edge.
            text.drawText(cr, f, label, p.x + p.width - width, p.bottom(), colour(marker.color), budget);
            break;
        }
        }
    }
    cairo_restore(cr);
}

void painter::load_image(const char* src, const char* baseurl, bool)
{
    // Null or empty sources are not requested, and the redraw flag is not used.
    if (src && *src)
        host.requestImage(host.resolve(src, baseurl ? baseurl : ""));
}

void painter::get_image_size(const char* src, const char* baseurl, litehtml::size& sz)
{
    // Each call spends one imagesSized. Once the budget refuses, the size reads 0x0 without asking
    // the host, the same as for an image that has not come in yet.
    bool counted = !budget || budget->spend(work::imagesSized, 1);
    cairo_surface_t* image = counted && src && *src ? host.image(host.resolve(src, baseurl ? baseurl : "")) : nullptr;
    sz.width = image ? cairo_image_surface_get_width(image) : 0;
    sz.height = image ? cairo_image_surface_get_height(image) : 0;
}

void painter::drawImage(cairo_t* cr, cairo_surface_t* image, const litehtml::position& at) const
{
    int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    // Empty images, empty boxes or a budget refusal draw nothing.
    if (w <= 0 || h <= 0 || at.width <= 0 || at.height <= 0 || !spendImage(cr, image, at))
        return;
    cairo_save(cr);
    cairo_translate(cr, at.x, at.y);
    // The whole image is stretched to the box: 50x25 drawn into 100x100 scales by 2 across and 4
    // down.
    cairo_scale(cr, double(at.width) / w, double(at.height) / h);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

bool painter::spendImage(cairo_t* cr, cairo_surface_t* image, const litehtml::position& box) const
{
    // Without a budget every image is drawn.
    if (!budget)
        return true;
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    // Only the part of the box inside the current clip counts; a 100x50 source shown over a fully
    // visible 200x100 box costs 5000 + 20000 = 25000.
    double width = std::max(0.0, std::min(x1, double(box.right())) - std::max(x0, double(box.left())));
    double height = std::max(0.0, std::min(y1, double(box.bottom())) - std::max(y0, double(box.top())));
    double source = double(cairo_image_surface_get_width(image)) * cairo_image_surface_get_height(image);
    return budget->spend(work::imagePixels, source + width * height);
}

void painter::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg)
{
    cairo_t* cr = context(hdc);
    // After the drop the settle below does nothing; otherwise it paints the deferred background
    // before this one.
    if (coversTheView(bg, clips))
        dropBackground(cr);
    settleBackground(cr);
    cairo_save(cr);
    applyClips(cr);
    // The root's background is the canvas: it covers the whole view.
    if (!bg.is_root) {
        // A non-root background is confined to its clip box, rounded by the element's radii.
        roundedRectangle(cr, bg.clip_box, bg.border_radius);
        cairo_clip(cr);
    }
    if (bg.color.alpha > 0) {
        setColour(cr, bg.color);
        // cairo_paint fills the whole clip, so the root's colour covers everything the clip stack
        // allows.
        cairo_paint(cr);
    }
    cairo_surface_t* image = bg.image.empty() ? nullptr : host.image(host.resolve(bg.image, bg.baseurl));
    if (image) {
        int sw = cairo_image_surface_get_width(image), sh = cairo_image_surface_get_height(image);
        // A zero or negative image_size dimension means the source's own size.
        int iw = bg.image_size.width > 0 ? bg.image_size.width : sw;
        int ih = bg.image_size.height > 0 ? bg.image_size.height : sh;
        if (sw > 0 && sh > 0 && iw > 0 && ih > 0 && spendImage(cr, image, bg.clip_box)) {
            cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
            cairo_matrix_t matrix;
            // The pattern matrix maps user space to image space, translating first and then
            // scaling. With a 32x32 source at image_size 64x64 placed at (10, 20), user point (74,
            // 84) becomes (64, 64), then (32, 32), the source's far corner, so one tile spans x 10
            // to 74.
            cairo_matrix_init_scale(&matrix, double(sw) / iw, double(sh) / ih);
            cairo_matrix_translate(&matrix, -bg.position_x, -bg.position_y);
            cairo_pattern_set_matrix(pattern, &matrix);
            // REPEAT tiles the pattern everywhere; the rectangle filled below decides which tiles
            // show.
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
            int x = bg.position_x, y = bg.position_y;
            switch (bg.repeat) {
            case litehtml::background_repeat_repeat:
                // Repeat fills an effectively endless area that the clip trims; repeat-x fills one
                // tile-high row at y, repeat-y one tile-wide column at x, and no-repeat a single
                // tile.
                cairo_rectangle(cr, -kUnbounded, -kUnbounded, 2 * kUnbounded, 2 * kUnbounded);
                break;
            case litehtml::background_repeat_repeat_x:
                cairo_rectangle(cr, -kUnbounded, y, 2 * kUnbounded, ih);
                break;
            case litehtml::background_repeat_repeat_y:
                cairo_rectangle(cr, x, -kUnbounded, iw, 2 * kUnbounded);
                break;
            case litehtml::background_repeat_no_repeat:
                cairo_rectangle(cr, x, y, iw, ih);
                break;
            }
            cairo_set_source(cr, pattern);
            cairo_fill(cr);
            // The context holds its own reference to the source, which the following cairo_restore
            // releases.
            cairo_pattern_destroy(pattern);
        }
    }
    cairo_restore(cr);
}

void painter::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& box,
                           bool)
{
    cairo_t* cr = context(hdc);
    settleBackground(cr);
    cairo_save(cr);
    applyClips(cr);
    if (!drawRoundedBorder(cr, borders, box)) {
        const std::pair<side, const litehtml::border*> sides[] = {
            {side::left, &borders.left}, {side::top, &borders.top}, {side::right, &borders.right},
            {side::bottom, &borders.bottom}};
        // Sides are painted left, top, right, bottom, each in its own colour; their mitred bands
        // meet along the corner diagonals.
        for (auto [s, b] : sides) {
            if (!visible(*b))
                continue;
            setColour(cr, b->color);
            // Dotted and dashed sides are stroked by dashedSide rather than filled here.
            if (b->style == litehtml::border_style_dotted || b->style == litehtml::border_style_dashed) {
                dashedSide(cr, box, s, *b);
                continue;
            }
            // A double side needs at least 3 pixels so each third has width; a thinner one is
            // drawn solid. Width 9 fills bands 0–3 and 6–9 and leaves 3–6 empty, and all four
            // widths are scaled alike so the mitres of neighbouring sides line up.
            if (b->style == litehtml::border_style_double && b->width >= 3) {
                band(cr, box, s, scaled(borders, 0), scaled(borders, 1.0 / 3));
                band(cr, box, s, scaled(borders, 2.0 / 3), scaled(borders, 1));
            } else {
                band(cr, box, s, scaled(borders, 0), scaled(borders, 1));
            }
            // One fill per side paints both bands of a double side in that side's colour.
            cairo_fill(cr);
        }
    }
    cairo_restore(cr);
}

void painter::set_caption(const char* caption)
{
    // A null caption becomes an empty title.
    host.setTitle(caption ? caption : "");
}

void painter::set_base_url(const char* base_url)
{
    host.setBase(base_url ? base_url : "");
}

// Style sheets come through import_css.
void painter::link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) {}

void painter::on_anchor_click(const char* url, const litehtml::element::ptr&)
{
    // An empty base resolves against the page; null or empty targets are ignored.
    if (url && *url)
        host.linkClicked(host.resolve(url, ""));
}

// The engine draws no cursor: the host does.
void painter::set_cursor(const char*) {}

void painter::transform_text(litehtml::tstring& str, litehtml::text_transform tt)
{
    // The string's first character counts as starting a word.
    bool wordStart = true;
    for (char& c : str) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Only ASCII letters change, so bytes of multi-byte UTF-8 pass through. Capitalize raises
        // a letter at the start or after a space, tab or newline: "hello world" becomes "Hello
        // World", while "x-ray" becomes "X-ray".
        bool upper = tt == litehtml::text_transform_uppercase || (tt == litehtml::text_transform_capitalize && wordStart);
        if (letter && upper && c >= 'a')
            c = char(c - 'a' + 'A');
        else if (letter && tt == litehtml::text_transform_lowercase && c <= 'Z')
            c = char(c - 'A' + 'a');
        wordStart = c == ' ' || c == '\t' || c == '\n';
    }
}

void painter::import_css(litehtml::tstring& str, const litehtml::tstring& url, litehtml::tstring& baseurl)
{
    // The target is resolved against the importing sheet's base; when the host has the sheet its
    // text replaces `str`, otherwise `str` is left as it was.
    std::string address = host.resolve(importTarget(url), baseurl);
    if (const std::string* sheet = host.styleSheet(address, baseurl))
        str = *sheet;
    // `baseurl` becomes the imported sheet's own address, so that sheet's relative references and
    // imports resolve from it.
    baseurl = address;
}

void painter::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool valid_x, bool valid_y)
{
    // Radii are ignored, so every clip is a rectangle; an axis that is not valid spans plus and
    // minus kUnbounded.
    litehtml::position clip = pos;
    if (!valid_x) {
        clip.x = -kUnbounded;
        clip.width = 2 * kUnbounded;
    }
    if (!valid_y) {
        clip.y = -kUnbounded;
        clip.height = 2 * kUnbounded;
    }
    // Pushed as a stack, which del_clip pops from the top.
    clips.push_back(clip);
}

void painter::del_clip()
{
    // A del_clip on an empty stack is ignored.
    if (!clips.empty())
        clips.pop_back();
}

// The clips are rectangles: their intersection is one, which cairo applies at the cost of one.
void painter::applyClips(cairo_t* cr) const
{
    if (clips.empty())
        return;
    // The bounds start unbounded, and each clip narrows them.
    int left = -kUnbounded, top = -kUnbounded, right = kUnbounded, bottom = kUnbounded;
    // A negative size spans back from the position, as cairo draws it.
    for (const litehtml::position& clip : clips) {
        left = std::max(left, std::min(clip.left(), clip.right()));
        top = std::max(top, std::min(clip.top(), clip.bottom()));
        right = std::min(right, std::max(clip.left(), clip.right()));
        bottom = std::min(bottom, std::max(clip.top(), clip.bottom()));
    }
    // Disjoint clips leave a zero-sized rectangle, clipping everything away. Clips (0, 0, 100,
    // 100) and (50, -10, 100, 30) leave x 50, y 0, 50 by 20.
    cairo_rectangle(cr, left, top, std::max(0, right - left), std::max(0, bottom - top));
    cairo_clip(cr);
}

void painter::get_client_rect(litehtml::position& client) const
{
    // The client area is the viewport, placed at the origin.
    client = litehtml::position(0, 0, viewportWidth, viewportHeight);
}

// Every element is the library's own.
std::shared_ptr<litehtml::element> painter::create_element(const char*, const litehtml::string_map&,
                                                           const std::shared_ptr<litehtml::document>&)
{
    return nullptr;
}

void painter::get_media_features(litehtml::media_features& media) const
{
    media.type = litehtml::media_type_screen;
    // The viewport also stands as the device size.
    media.width = media.device_width = viewportWidth;
    media.height = media.device_height = viewportHeight;
    // 8 bits per colour component, a 256-entry palette, no monochrome, and 96 dpi, matching
    // pt_to_px.
    media.color = 8;
    media.color_index = 256;
    media.monochrome = 0;
    media.resolution = 96;
}

void painter::get_language(litehtml::tstring& language, litehtml::tstring& culture) const
{
    // The language is always English, with no culture.
    language = "en";
    culture.clear();
}

} // namespace eawebkit::engine
