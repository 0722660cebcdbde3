// Scene tree nodes: FindById of the last node and a full pre-order walk over trees of 2^10 to
// 2^17 nodes, balanced (8 children each) or hung from a 1 000-deep chain, against a plain
// recursive walk over std::vector<Node*> children; and AddChild of 2^17 children against
// std::vector::push_back (the child's reference counted on our side), and against push_back that
// also links each child to its parent and counts a reference in it; CloneRooted and
// MakeOwnCopiesRecursive (private visuals) over trees of 2^10 to 2^15 nodes sharing one small
// visual, against saving and loading the same tree through a memory archive; SetupSkinBones with
// 64 bones against a std::unordered_map from id to node built and queried. Pairs alternate
// rounds; the complexity fits run on the project side alone.
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "core/base/ClassicLog.h"
#include "core/math/Aabb.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwEngine.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

enum EShape : int64_t { Balanced = 0, Chain = 1 };
constexpr u32 kChainDepth = 1000;

// The parent of node i (i >= 1): balanced, node (i - 1) / 8; chain, the first 1 000 nodes form
// the chain and the others hang from its links in turn.
u32 ParentOf(u32 i, EShape shape) {
    if (shape == Balanced)
        return (i - 1) / 8;
    return i < kChainDepth ? i - 1 : i % kChainDepth;
}

struct Node;

struct NodeFields {
    u32 id = 0;
    i32 refCount = 1;
    Node* parent = nullptr;
    std::vector<Node*> children;
};

// Padded to the engine node's size and aligned as it is: both trees then spread over the same
// memory, so the comparison weighs the walks and not how many nodes share a cache line.
struct alignas(alignof(CPlugTree)) Node : NodeFields {
    std::byte payload[sizeof(CPlugTree) > sizeof(NodeFields)
                          ? sizeof(CPlugTree) - sizeof(NodeFields)
                          : 1];
};

// The peer: plain nodes owning nothing, each allocated on its own in the order the engine's tree
// allocates its nodes.
struct PlainTree {
    PlainTree(u32 n, EShape shape) {
        owned.reserve(n);
        for (u32 i = 0; i < n; ++i) {
            owned.emplace_back(std::make_unique<Node>());
            owned[i]->id = i;
            if (i)
                owned[ParentOf(i, shape)]->children.push_back(owned[i].get());
        }
    }
    Node* Root() const { return owned[0].get(); }
    static Node* Find(Node* node, u32 id) {
        if (node->id == id)
            return node;
        for (Node* child : node->children)
            if (Node* found = Find(child, id))
                return found;
        return nullptr;
    }
    static u32 Walk(Node* node) {
        u32 count = 1;
        for (Node* child : node->children)
            count += Walk(child);
        return count;
    }
    std::vector<std::unique_ptr<Node>> owned;
};

struct Tree {
    Tree(u32 n, EShape shape) {
        std::vector<CPlugTree*> nodes(n);
        for (u32 i = 0; i < n; ++i) {
            nodes[i] = new CPlugTree;
            nodes[i]->m_Id.m_Value = i;
            if (i)
                nodes[ParentOf(i, shape)]->AddChild(nodes[i]);
        }
        root.Set(nodes[0]);
    }
    CPlugTree* Root() const { return static_cast<CPlugTree*>(root.Get()); }
    CMwNodRef root;
};

void Find(benchmark::State& state) {
    const u32 n = u32(state.range(1));
    const EShape shape = EShape(state.range(0));
    Tree tree(n, shape);
    PlainTree plain(n, shape);
    CMwId last;
    last.m_Value = n - 1;
    bench::Interleave(
        state, [&] { benchmark::DoNotOptimize(tree.Root()->FindById(last)); },
        [&] { benchmark::DoNotOptimize(PlainTree::Find(plain.Root(), n - 1)); });
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

u32 WalkAll(CPlugTree* root) {
    u32 count = 0;
    CPlugTreeIterator walk(root, CPlugTreeIterator::s_ModeAll);
    while (walk.Next())
        ++count;
    return count;
}

void Walk(benchmark::State& state) {
    const u32 n = u32(state.range(1));
    const EShape shape = EShape(state.range(0));
    Tree tree(n, shape);
    PlainTree plain(n, shape);
    bench::Interleave(
        state, [&] { benchmark::DoNotOptimize(WalkAll(tree.Root())); },
        [&] { benchmark::DoNotOptimize(PlainTree::Walk(plain.Root())); });
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

// The children are made once; each round adds them all to a fresh node, which is then let go
// untimed after its children are taken back.
struct Adder {
    explicit Adder(u32 n) {
        for (u32 i = 0; i < n; ++i)
            children.emplace_back(new CPlugTree);
    }
    void Setup() {
        if (root.Get()) {
            Root()->DeleteAllChilds();
            root.Set(nullptr);
        }
        root.Set(new CPlugTree);
    }
    void Run() {
        for (const CMwNodRef& child : children)
            Root()->AddChild(static_cast<CPlugTree*>(child.Get()));
        benchmark::DoNotOptimize(Root()->m_Childs.m_Items);
    }
    CPlugTree* Root() const { return static_cast<CPlugTree*>(root.Get()); }
    std::vector<CMwNodRef> children;
    CMwNodRef root;
};

struct PlainAdder {
    explicit PlainAdder(u32 n) : nodes(n) {}
    void Setup() { list = std::vector<Node*>(); }
    void Run() {
        for (Node& node : nodes)
            list.push_back(&node);
        benchmark::DoNotOptimize(list.data());
    }
    std::vector<Node> nodes;
    std::vector<Node*> list;
};

// push_back that also touches each child as AddChild does: the child's parent set and a
// reference counted in it. The children are allocated one by one like the engine's; each round
// starts from unlinked children, reset untimed.
struct LinkedAdder {
    explicit LinkedAdder(u32 n) {
        for (u32 i = 0; i < n; ++i)
            children.emplace_back(std::make_unique<Node>());
    }
    void Setup() {
        list = std::vector<Node*>();
        for (const std::unique_ptr<Node>& child : children) {
            child->parent = nullptr;
            child->refCount = 1;
        }
    }
    void Run() {
        for (const std::unique_ptr<Node>& child : children) {
            list.push_back(child.get());
            child->parent = &owner;
            ++child->refCount;
        }
        benchmark::DoNotOptimize(list.data());
    }
    std::vector<std::unique_ptr<Node>> children;
    std::vector<Node*> list;
    Node owner;
};

void AddChild(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    Adder project(n);
    PlainAdder peer(n);
    bench::InterleaveWithSetup(
        state, [&] { project.Setup(); }, [&] { project.Run(); }, [&] { peer.Setup(); },
        [&] { peer.Run(); });
    project.Setup();
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void AddChildLinked(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    Adder project(n);
    LinkedAdder peer(n);
    bench::InterleaveWithSetup(
        state, [&] { project.Setup(); }, [&] { project.Run(); }, [&] { peer.Setup(); },
        [&] { peer.Run(); });
    project.Setup();
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void ScalingFind(benchmark::State& state) {
    const u32 n = u32(state.range(1));
    Tree tree(n, EShape(state.range(0)));
    CMwId last;
    last.m_Value = n - 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.Root()->FindById(last));
    state.SetComplexityN(n);
}

void ScalingWalk(benchmark::State& state) {
    const u32 n = u32(state.range(1));
    Tree tree(n, EShape(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkAll(tree.Root()));
    state.SetComplexityN(n);
}

void ScalingAddChild(benchmark::State& state) {
    Adder project(u32(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        project.Setup();
        state.ResumeTiming();
        project.Run();
    }
    project.Setup();
    state.SetComplexityN(state.range(0));
}

// Clones are made through the class registry, copies through memory archives, which need the
// System engine: the classes and an engine over a temporary folder are set up once.
void RegisterClasses() {
    RegisterPlugBenchEngine("treebench");
}

// A balanced tree whose nodes share one small visual; the root's visual is skinned with 64 bones
// named after nodes spread over the tree.
struct SharedTree {
    explicit SharedTree(u32 n) : tree((RegisterClasses(), n), Balanced) {
        auto* box = new CPlugVisualBoxQuads;
        box->Generate(Vec3{0.0f, 0.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
        visual.Set(box);
        CPlugTreeIterator walk(tree.Root(), CPlugTreeIterator::s_ModeAll);
        while (CPlugTree* node = walk.Next())
            node->SetVisual(box, nullptr, nullptr, false);
        auto* skinned = new CPlugVisualBoxQuads;
        skinned->Generate(Vec3{0.0f, 0.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
        skinned->m_Skin = std::make_unique<PlugVisualSkin>();
        skin.Set(skinned);
        CPlugTree* root = tree.Root();
        root->SetVisual(skinned, nullptr, nullptr, false);
        root->SetBoneCount(kBones);
        for (u32 i = 0; i < kBones; ++i)
            root->m_Bones->m_Bones[i].m_Id.m_Value = (i * 7919u) % n;
    }
    static constexpr u32 kBones = 64;
    Tree tree;
    CMwNodRef visual;
    CMwNodRef skin;
};

// The road of a copy through memory: the tree saved, then loaded back.
void SaveAndLoad(CPlugTree* root) {
    CClassicBufferMemory image;
    if (!SaveNodToMemoryBuffer(&image, root, kSystemArchiveSaveRelease))
        std::abort();
    image.Rewind();
    CMwNod* loaded = nullptr;
    if (!LoadNodFromMemoryBuffer(&image, &loaded) || !loaded)
        std::abort();
    const CMwNodRef dropped(loaded);
}

void CloneRooted(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    SharedTree shared(n);
    bench::Interleave(
        state, [&] { const CMwNodRef copy(shared.tree.Root()->CloneRooted()); },
        [&] { SaveAndLoad(shared.tree.Root()); });
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void MakeOwnCopies(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    SharedTree shared(n);
    bench::Interleave(
        state, [&] { shared.tree.Root()->MakeOwnCopiesRecursive(true, CPlugTree::s_OwnVisual); },
        [&] { SaveAndLoad(shared.tree.Root()); });
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

// The peer of the bone search: a map from id to the first node in pre-order, built and asked
// for every bone.
u32 MapBones(CPlugTree* root) {
    std::unordered_map<u32, CPlugTree*> first;
    CPlugTreeIterator walk(root, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        first.try_emplace(node->m_Id.m_Value, node);
    u32 found = 0;
    for (u32 i = 0; i < root->GetBoneCount(); ++i)
        found += first.count(root->m_Bones->m_Bones[i].m_Id.m_Value) ? 1 : 0;
    return found;
}

void SkinBones(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    SharedTree shared(n);
    bench::Interleave(
        state, [&] { shared.tree.Root()->SetupSkinBones(); },
        [&] { benchmark::DoNotOptimize(MapBones(shared.tree.Root())); });
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void ScalingSkinBones(benchmark::State& state) {
    SharedTree shared(u32(state.range(0)));
    for (auto _ : state)
        shared.tree.Root()->SetupSkinBones();
    state.SetComplexityN(state.range(0));
}

void Shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"chain", "n"});
    for (int64_t shape : {Balanced, Chain})
        for (int64_t n = 1 << 10; n <= 1 << 17; n *= 2)
            b->Args({shape, n});
}

BENCHMARK(Find)->Apply(Shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(Walk)->Apply(Shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(AddChild)->Arg(1 << 17)->Unit(benchmark::kMillisecond);
BENCHMARK(AddChildLinked)->Arg(1 << 17)->Unit(benchmark::kMillisecond);
BENCHMARK(ScalingFind)
    ->ArgsProduct({{Balanced}, benchmark::CreateRange(1 << 10, 1 << 17, 2)})
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingWalk)
    ->ArgsProduct({{Balanced}, benchmark::CreateRange(1 << 10, 1 << 17, 2)})
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingAddChild)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 17)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(CloneRooted)->RangeMultiplier(2)->Range(1 << 10, 1 << 15)->Unit(benchmark::kMillisecond);
BENCHMARK(MakeOwnCopies)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SkinBones)->RangeMultiplier(2)->Range(1 << 10, 1 << 15)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScalingSkinBones)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 15)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

} // namespace

// UpdateBBox(1) over balanced trees of 2^10 to 2^17 nodes (8 children each), every node with a
// box visual (one shared visual, its box recomputed from its 24 vertices at each node, as force
// asks) and a location (a small turn and a shift), against a recursive union over plain nodes
// with std::vector children: each node's box from the same 24 positions, joined with its
// children's and carried by its location with Aabb::SetTransformed.
namespace {

Iso4 BoxLocation(u32 i) {
    const f32 angle = 0.001f * f32(i % 97);
    Iso4 location;
    location.SetIdentity();
    location.R.m00 = std::cos(angle);
    location.R.m01 = -std::sin(angle);
    location.R.m10 = std::sin(angle);
    location.R.m11 = std::cos(angle);
    location.t = Vec3{f32(i % 13), f32(i % 7), f32(i % 5)};
    return location;
}

struct BoxTree {
    explicit BoxTree(u32 n) {
        const CMwNodRef box(new CPlugVisualBoxQuads);
        static_cast<CPlugVisualBoxQuads*>(box.Get())->Generate(Vec3{0.0f, 0.0f, 0.0f},
                                                               Vec3{1.0f, 1.0f, 1.0f});
        std::vector<CPlugTree*> nodes(n);
        for (u32 i = 0; i < n; ++i) {
            nodes[i] = new CPlugTree;
            nodes[i]->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr, false);
            nodes[i]->SetLocation(BoxLocation(i));
            nodes[i]->SetUseLocation(true);
            if (i)
                nodes[ParentOf(i, Balanced)]->AddChild(nodes[i]);
        }
        root.Set(nodes[0]);
    }
    CPlugTree* Root() const { return static_cast<CPlugTree*>(root.Get()); }
    CMwNodRef root;
};

struct BoxNode {
    const std::vector<Vec3>* positions;
    Iso4 location;
    std::vector<BoxNode*> children;
    Aabb bound;
};

struct PlainBoxTree {
    explicit PlainBoxTree(u32 n) : nodes(n) {
        for (const f32 x : {0.0f, 1.0f})
            for (const f32 y : {0.0f, 1.0f})
                for (const f32 z : {0.0f, 1.0f})
                    for (u32 face = 0; face < 3; ++face)
                        positions.push_back(Vec3{x, y, z});
        for (u32 i = 0; i < n; ++i) {
            nodes[i].positions = &positions;
            nodes[i].location = BoxLocation(i);
            if (i)
                nodes[ParentOf(i, Balanced)].children.push_back(&nodes[i]);
        }
    }
    static const Aabb& Update(BoxNode* node) {
        const std::vector<Vec3>& p = *node->positions;
        Vec3 lo = p[0], hi = p[0];
        for (const Vec3& v : p) {
            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
        }
        Aabb box{Vec3{0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z)},
                 Vec3{0.5f * (hi.x - lo.x), 0.5f * (hi.y - lo.y), 0.5f * (hi.z - lo.z)}};
        for (BoxNode* child : node->children)
            box.Add(Update(child));
        node->bound.SetTransformed(box, node->location);
        return node->bound;
    }
    std::vector<Vec3> positions;
    std::vector<BoxNode> nodes;
};

void UpdateBBox(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    BoxTree tree(n);
    PlainBoxTree plain(n);
    bench::Interleave(
        state, [&] { benchmark::DoNotOptimize(tree.Root()->UpdateBBox(true)); },
        [&] { benchmark::DoNotOptimize(PlainBoxTree::Update(&plain.nodes[0])); });
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void ScalingUpdateBBox(benchmark::State& state) {
    BoxTree tree(u32(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.Root()->UpdateBBox(true));
    state.SetComplexityN(state.range(0));
}

BENCHMARK(UpdateBBox)->RangeMultiplier(2)->Range(1 << 10, 1 << 17)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScalingUpdateBBox)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 17)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

} // namespace
