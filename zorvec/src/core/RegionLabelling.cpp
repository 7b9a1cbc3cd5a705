#include "core/RegionLabelling.h"

#include <string>
#include <vector>

namespace classification {

void forEachBoxPixelReverse(const tamrel::IntBox& box, EqualLabelStep& step, morphology::ProgressSpan progress) {
    if (box.empty()) return;
    const tamrel::IntBox ad = tamrel::IntBox::domainOf(step.a);
    tamrel::LabelArray& a = step.a;
    tamrel::LabelArray& b = step.b;
    auto propagate = [&](int pi, int pj, int qi, int qj) {
        if (!ad.contains(qi, qj)) return;
        const int v = a(pi, pj);
        if (v == a(qi, qj)) {
            b(pi, pj) = v;
            b(qi, qj) = v;
        }
    };
    for (int i = box.upper[0]; i >= box.lower[0]; --i) {
        for (int j = box.upper[1]; j >= box.lower[1]; --j) {
            propagate(i, j, i, j + 1);
            propagate(i, j, i + 1, j);
        }
        if (i == 0 && progress.ui) {
            const float x = static_cast<float>(box.upper[0] - i) / static_cast<float>(box.upper[0] - box.lower[0] + 1);
            progress.ui->setProgress((1.0f - x) * progress.from + x * progress.to, std::string());
        }
    }
}

namespace {
int findRoot(std::vector<int>& parent, int k) {
    int root = k;
    while (parent[static_cast<std::size_t>(root)] != root) root = parent[static_cast<std::size_t>(root)];
    while (parent[static_cast<std::size_t>(k)] != root) {
        const int next = parent[static_cast<std::size_t>(k)];
        parent[static_cast<std::size_t>(k)] = root;
        k = next;
    }
    return root;
}
} // namespace

void labelConnectedRegions(const tamrel::LabelArray& values, int& counter, tamrel::LabelArray labels) {
    const tamrel::IntBox d = tamrel::IntBox::domainOf(labels);
    if (d.empty()) return;
    std::vector<int> parent;
    parent.reserve(1024);

    const long vrs = values.stride(0), vcs = values.stride(1);
    const long lrs = labels.stride(0), lcs = labels.stride(1);

    for (int i = d.lower[0]; i <= d.upper[0]; ++i) {
        const int* v = &values(i, d.lower[1]);
        int* l = &labels(i, d.lower[1]);
        for (int j = d.lower[1]; j <= d.upper[1]; ++j, v += vcs, l += lcs) {
            const int n = static_cast<int>(parent.size());
            parent.push_back(n);
            auto merge = [&](const int* uv, const int* ul) {
                if (*uv != *v) return;
                const int r = findRoot(parent, *ul);
                const int c = parent[static_cast<std::size_t>(n)];
                if (c < r) {
                    parent[static_cast<std::size_t>(r)] = c;
                    parent[static_cast<std::size_t>(*ul)] = c;
                } else if (r < c) {
                    parent[static_cast<std::size_t>(c)] = r;
                    parent[static_cast<std::size_t>(n)] = r;
                }
            };
            // Only neighbours inside the domain can join: with a frame that no
            // inside value holds, the outside would never be equal anyway.
            if (i > d.lower[0]) merge(v - vrs, l - lrs);
            if (j > d.lower[1]) merge(v - vcs, l - lcs);
            const int p = parent[static_cast<std::size_t>(n)];
            *l = p;
            if (p != n) parent.pop_back();
        }
    }
    // Final labels in increasing provisional order: a parent always comes first.
    for (std::size_t k = 0; k < parent.size(); ++k) {
        const int p = parent[k];
        parent[k] = p == static_cast<int>(k) ? counter++ : parent[static_cast<std::size_t>(p)];
    }
    for (int i = d.lower[0]; i <= d.upper[0]; ++i) {
        int* l = &labels(i, d.lower[1]);
        for (int j = d.lower[1]; j <= d.upper[1]; ++j, l += lcs) *l = parent[static_cast<std::size_t>(*l)];
    }
}

} // namespace classification
