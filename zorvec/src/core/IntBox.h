#ifndef ZORVEC_CORE_INTBOX_H
#define ZORVEC_CORE_INTBOX_H

#include <blitz/array.h>

#include <algorithm>

namespace tamrel {

/** A 2-D integer box (row, column) with inclusive bounds. It is empty when an
 *  upper coordinate lies below the lower one in either dimension. */
struct IntBox {
    using Point = blitz::TinyVector<int, 2>;

    Point lower{0, 0};
    Point upper{-1, -1};

    IntBox() = default;

    /** The box spanned by two corners given in any order. */
    IntBox(const Point& a, const Point& b)
        : lower(std::min(a[0], b[0]), std::min(a[1], b[1])), upper(std::max(a[0], b[0]), std::max(a[1], b[1])) {}

    static IntBox fromBounds(int row0, int col0, int row1, int col1) {
        IntBox b;
        b.lower = Point(row0, col0);
        b.upper = Point(row1, col1);
        return b;
    }

    /** The index domain of a 2-D array. */
    template <typename T>
    static IntBox domainOf(const blitz::Array<T, 2>& a) {
        return fromBounds(a.lbound(0), a.lbound(1), a.ubound(0), a.ubound(1));
    }

    bool empty() const { return upper[0] < lower[0] || upper[1] < lower[1]; }

    long long rows() const { return empty() ? 0 : (long long)upper[0] - lower[0] + 1; }
    long long cols() const { return empty() ? 0 : (long long)upper[1] - lower[1] + 1; }
    long long area() const { return rows() * cols(); }

    bool contains(int row, int col) const {
        return row >= lower[0] && row <= upper[0] && col >= lower[1] && col <= upper[1];
    }
    bool contains(const IntBox& o) const {
        return o.empty() || (!empty() && contains(o.lower[0], o.lower[1]) && contains(o.upper[0], o.upper[1]));
    }

    /** Intersects in place; answers whether the result is non-empty. */
    bool intersect(const IntBox& o) {
        lower = Point(std::max(lower[0], o.lower[0]), std::max(lower[1], o.lower[1]));
        upper = Point(std::min(upper[0], o.upper[0]), std::min(upper[1], o.upper[1]));
        return !empty();
    }

    IntBox intersection(const IntBox& o) const {
        IntBox r = *this;
        r.intersect(o);
        return r;
    }

    /** Grows the box to hold a point; an empty box becomes the one-point box. */
    void include(int row, int col) {
        if (empty()) {
            lower = Point(row, col);
            upper = lower;
            return;
        }
        lower = Point(std::min(lower[0], row), std::min(lower[1], col));
        upper = Point(std::max(upper[0], row), std::max(upper[1], col));
    }

    /** Bounding box of both; an empty box takes the other, an empty other changes nothing. */
    void unite(const IntBox& o) {
        if (o.empty()) return;
        if (empty()) {
            *this = o;
            return;
        }
        lower = Point(std::min(lower[0], o.lower[0]), std::min(lower[1], o.lower[1]));
        upper = Point(std::max(upper[0], o.upper[0]), std::max(upper[1], o.upper[1]));
    }

    /** Empties the box the way a cleared proposal box is emptied: the row
     *  bounds become 1 and 0, the column bounds stay. */
    void makeEmpty() {
        lower[0] = 1;
        upper[0] = 0;
    }

    IntBox transposed() const { return fromBounds(lower[1], lower[0], upper[1], upper[0]); }

    bool operator==(const IntBox& o) const {
        return lower[0] == o.lower[0] && lower[1] == o.lower[1] && upper[0] == o.upper[0] && upper[1] == o.upper[1];
    }
    bool operator!=(const IntBox& o) const { return !(*this == o); }

    /** Componentwise sum of the corners. */
    IntBox operator+(const IntBox& o) const {
        return fromBounds(lower[0] + o.lower[0], lower[1] + o.lower[1], upper[0] + o.upper[0], upper[1] + o.upper[1]);
    }

    /** All four coordinates divided by d, truncating toward zero. */
    IntBox operator/(int d) const { return fromBounds(lower[0] / d, lower[1] / d, upper[0] / d, upper[1] / d); }

    /** Reflection through the origin. */
    IntBox reflected() const { return fromBounds(-upper[0], -upper[1], -lower[0], -lower[1]); }

    /** Shrinks by a window box: lower + window upper, upper + window lower. */
    IntBox shrunkBy(const IntBox& window) const {
        return fromBounds(lower[0] + window.upper[0], lower[1] + window.upper[1], upper[0] + window.lower[0],
                          upper[1] + window.lower[1]);
    }

    blitz::RectDomain<2> domain() const { return blitz::RectDomain<2>(lower, upper); }
};

} // namespace tamrel

#endif
