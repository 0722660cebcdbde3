/*
 * Reduces a model to figures that can be compared, in two ways: through assimp's scene tree and
 * through our model tree. Both walks go depth first, parent before children, carrying each node's
 * world transform in double. Each node's faces are gathered into one group, and groups holding
 * triangles are added to a shared Figures. The bounding box of that Figures starts at the first
 * position seen. AssimpFigures may read the file twice and take some figures from each reading.
 * Compare then lists the figures that differ.
 */
#include "tests/plug/support/ImportOracle.h"

#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"

#include <algorithm>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

namespace importoracle {

namespace {

using Point = std::array<double, 3>;

// p' = R p + t, in double.
struct Transform {
    // Identity by default, so a default Transform is the root's parent.
    std::array<double, 9> r{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Point t{};

    // Row-major: r[0..2] is the first row.
    Point Apply(const Point& p) const {
        return {r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + t[0],
                r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + t[1],
                r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + t[2]};
    }
    // This transform after `local`.
    Transform Then(const Transform& local) const {
        // out.R is this R times local R, and out.t is this transform applied to local t. So out
        // maps a point through local first, then this. For example, a shift by (1, 0, 0) after a
        // shift by (0, 2, 0) gives t = (1, 2, 0).
        Transform out;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out.r[i * 3 + j] = r[i * 3] * local.r[j] + r[i * 3 + 1] * local.r[3 + j] +
                                   r[i * 3 + 2] * local.r[6 + j];
        out.t = Apply(local.t);
        return out;
    }
};

Transform FromIso4(const Iso4& iso) {
    Transform out;
    // Iso4's rows laid out row-major, as in r.
    out.r = {iso.R.m00, iso.R.m01, iso.R.m02, iso.R.m10, iso.R.m11,
             iso.R.m12, iso.R.m20, iso.R.m21, iso.R.m22};
    out.t = {iso.t.x, iso.t.y, iso.t.z};
    return out;
}

Transform FromAssimp(const aiMatrix4x4& m) {
    Transform out;
    // assimp names rows by letter and columns by digit: a1 to c3 is the 3 x 3 block and a4, b4, c4
    // the translation. The bottom row is dropped.
    out.r = {m.a1, m.a2, m.a3, m.b1, m.b2, m.b3, m.c1, m.c2, m.c3};
    out.t = {m.a4, m.b4, m.c4};
    return out;
}

Point Cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double Length(const Point& a) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

// Half the length of the sum of the cross products of consecutive corners: the area of a planar
// polygon, convex or not.
double NewellArea(const std::vector<Point>& corners) {
    Point sum{};
    for (size_t i = 0; i < corners.size(); ++i) {
        // Wrapping to corner 0 closes the polygon. For (0,0,0), (1,0,0), (0,1,0) the sum is
        // (0,0,1), giving an area of 0.5.
        const Point c = Cross(corners[i], corners[(i + 1) % corners.size()]);
        for (int a = 0; a < 3; ++a)
            sum[a] += c[a];
    }
    return 0.5 * Length(sum);
}

// Gathers one group: its distinct positions, its triangles, its area.
class GroupSum {
public:
    void AddPolygon(const std::vector<Point>& corners) {
        // n - 2 triangles per polygon; both callers pass at least three corners.
        m_Triangles += corners.size() - 2;
        m_Area += NewellArea(corners);
        // A set of exact coordinates, so a position repeated across faces of one group counts
        // once. The same position in two groups counts in each.
        m_Positions.insert(corners.begin(), corners.end());
    }
    // Adds the group to the figures when it holds a face.
    void AddTo(Figures& out, const std::string& name, bool& boxStarted) const {
        // A node without triangles adds no name, count or box.
        if (m_Triangles == 0)
            return;
        ++out.groups;
        out.names.push_back(name);
        out.triangles += m_Triangles;
        out.positions += m_Positions.size();
        out.area += m_Area;
        for (const Point& p : m_Positions) {
            // The first position of the whole walk sets both corners, so the box does not stretch
            // to the origin; boxStarted is shared by all groups.
            if (!boxStarted) {
                out.min = out.max = p;
                boxStarted = true;
            }
            for (int a = 0; a < 3; ++a) {
                out.min[a] = std::min(out.min[a], p[a]);
                out.max[a] = std::max(out.max[a], p[a]);
            }
        }
    }

private:
    std::uint64_t m_Triangles = 0;
    double m_Area = 0;
    std::set<Point> m_Positions;
};

void AddAssimpNode(const aiScene* scene, const aiNode* node, const Transform& parent, Figures& out,
                   bool& boxStarted) {
    // The node's transform is applied first, then the parent's.
    const Transform world = parent.Then(FromAssimp(node->mTransformation));
    GroupSum group;
    std::vector<Point> corners;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            // Only triangles count; points, lines and other faces are left out of every figure.
            if (face.mNumIndices != 3)
                continue;
            corners.clear();
            for (unsigned k = 0; k < 3; ++k) {
                const aiVector3D& v = mesh->mVertices[face.mIndices[k]];
                corners.push_back(world.Apply({v.x, v.y, v.z}));
            }
            group.AddPolygon(corners);
        }
    }
    // Added before the children, so names come in pre-order.
    group.AddTo(out, node->mName.C_Str(), boxStarted);
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        AddAssimpNode(scene, node->mChildren[c], world, out, boxStarted);
}

void AddModelNode(const CPlugModelTree* node, const Transform& parent, Figures& out,
                  bool& boxStarted) {
    const Transform world = parent.Then(FromIso4(node->m_Location));
    GroupSum group;
    std::vector<Point> corners;
    for (u32 l = 0; l < node->m_LodMeshes.m_Count; ++l) {
        const CPlugModelLodMesh* lod = node->m_LodMeshes.m_Items[l];
        // A null lod mesh, or one without levels, adds nothing.
        if (!lod || lod->GetLevelCount() == 0)
            continue;
        // The lod mesh's location is applied inside the node's world transform.
        const Transform at = world.Then(FromIso4(node->m_LodMeshesLocs.m_Items[l]));
        // Only level 0 of each lod mesh is counted.
        for (u32 i = 0; i < lod->m_Levels[0].m_Meshes.size(); ++i) {
            const CPlugModelMesh* mesh = lod->GetLevelMesh(0, i);
            if (!mesh)
                continue;
            for (u32 p = 0; p < mesh->GetPolyCount(); ++p) {
                const PlugMeshGroup& polygons = mesh->GetPolygonGroup(p);
                // Polygons of fewer than three corners carry no triangles or area and are skipped.
                if (polygons.m_N < 3)
                    continue;
                corners.clear();
                for (u32 c = 0; c < polygons.m_N; ++c) {
                    // The corner picks an entry of the group's vertex list, which in turn picks
                    // the mesh position.
                    const Vec3& v =
                        mesh->m_Vertices[polygons.m_Vertices[mesh->GetPolygonCorner(p, c)]];
                    corners.push_back(at.Apply({v.x, v.y, v.z}));
                }
                group.AddPolygon(corners);
            }
        }
    }
    const char* name = node->m_Id.GetChars();
    // An unnamed node gives an empty name, so the name lists stay aligned.
    group.AddTo(out, name ? name : "", boxStarted);
    for (u32 c = 0; c < node->GetChildCount(); ++c)
        if (node->GetChild(c))
            AddModelNode(node->GetChild(c), world, out, boxStarted);
}

bool Near(double a, double b, double tolerance) {
    // The tolerance is relative to the larger magnitude, and exact equality also covers 0 against
    // 0. For example, 1.0 against 1.000005 with 1e-5 differs by 5e-6, within 1e-5 * 1.000005.
    return a == b || std::fabs(a - b) <= tolerance * std::max(std::fabs(a), std::fabs(b));
}

} // namespace

bool AssimpFigures(const std::string& path, AssimpRead how, Figures& out, std::string* error) {
    // The bytes are handed over from memory with the file's extension as the format: the path
    // road costs tens of milliseconds a file in probing, whatever its size.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that failed to open leaves the stream in failure without end of file, and that is
    // reported; reaching the end is not a failure.
    if (!in.good() && !in.eof()) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    const size_t dot = path.rfind('.');
    // The text after the last dot is the format hint; it is empty when the path has no dot.
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    const auto read = [&](unsigned flags, Figures& figures) {
        // The scene belongs to the importer and goes with it, so the figures are taken inside this
        // call.
        Assimp::Importer importer;
        const aiScene* scene =
            importer.ReadFileFromMemory(bytes.data(), bytes.size(), flags, extension.c_str());
        if (!scene || !scene->mRootNode) {
            if (error)
                *error = importer.GetErrorString();
            return false;
        }
        // Reset, so the figures hold only this reading.
        figures = Figures();
        bool boxStarted = false;
        AddAssimpNode(scene, scene->mRootNode, Transform(), figures, boxStarted);
        return true;
    };
    unsigned flags = aiProcess_Triangulate;
    // Both pre-transform modes pre-transform the first reading; Triangulate alone keeps assimp's
    // node tree.
    if (how != AssimpRead::Triangulate)
        flags |= aiProcess_PreTransformVertices;
    if (!read(flags, out))
        return false;
    if (how == AssimpRead::PreTransformObjects) {
        Figures objects;
        // A second reading without post-processing, for the figures taken from the node tree.
        if (!read(0, objects))
            return false;
        // Triangles, box and area stay those of the first reading.
        out.groups = objects.groups;
        out.positions = objects.positions;
        out.names = std::move(objects.names);
    }
    return true;
}

Figures ModelFigures(CPlugModel* model) {
    Figures out;
    bool boxStarted = false;
    // A null model, or one without a tree, gives zero counts and an empty box.
    if (model && model->GetModelTree())
        AddModelNode(model->GetModelTree(), Transform(), out, boxStarted);
    return out;
}

std::string Compare(const Figures& ours, const Figures& theirs, unsigned what, double tolerance) {
    std::ostringstream out;
    // Nine significant digits, so values that differ within a small tolerance still print apart.
    out.precision(9);
    const auto count = [&](unsigned bit, const char* name, std::uint64_t a, std::uint64_t b) {
        // Counts compare exactly.
        if ((what & bit) && a != b)
            out << name << ": " << a << " here, " << b << " in assimp\n";
    };
    count(kGroups, "groups", ours.groups, theirs.groups);
    count(kTriangles, "triangles", ours.triangles, theirs.triangles);
    count(kPositions, "positions", ours.positions, theirs.positions);
    if (what & kBox)
        for (int a = 0; a < 3; ++a) {
            if (!Near(ours.min[a], theirs.min[a], tolerance))
                out << "box min "
                    << "xyz"[a] << ": " << ours.min[a] << " here, " << theirs.min[a]
                    << " in assimp\n";
            if (!Near(ours.max[a], theirs.max[a], tolerance))
                out << "box max "
                    << "xyz"[a] << ": " << ours.max[a] << " here, " << theirs.max[a]
                    << " in assimp\n";
        }
    if ((what & kArea) && !Near(ours.area, theirs.area, tolerance))
        out << "area: " << ours.area << " here, " << theirs.area << " in assimp\n";
    // Names compare in order, and the whole list of each side is printed.
    if ((what & kNames) && ours.names != theirs.names) {
        out << "names:";
        for (const std::string& name : ours.names)
            out << " \"" << name << "\"";
        out << " here,";
        for (const std::string& name : theirs.names)
            out << " \"" << name << "\"";
        out << " in assimp\n";
    }
    return out.str();
}

} // namespace importoracle
