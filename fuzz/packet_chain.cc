// SPDX-License-Identifier: BSD-2-Clause
// Drives packet chains through a sequence of chain and byte operations read
// from the input, applies every operation to a plain model as well, and
// compares the two after every step: chain shape, windows, bytes, validity,
// own counts, and the pools' live counters. At the end of an input every
// handle is dropped and every pool counter must be back to 0.
//
// The model is a byte vector per packet and a list of layers, each a type
// and a window of absolute indices. It keeps bytes outside every window too
// (left behind by createBefore on an inner layer), so indices stay the same
// as in the storage.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>
#include "Packets/Packet.hh"
#include "Packets/PacketType.hh"
#include "fuzz/ChainTypes.hh"
#include "fuzz/FuzzInput.hh"

namespace {

using velk::fuzz::FuzzInput;
using velk::fuzz::expect;
using velk::fuzz::expectEq;
using namespace velk::fuzz::chain;

// The enumerators serve as indices as well: TypeCount bounds both the random choice of a type and
// the loops over the per-type counters, so a new layer type goes in before it and needs its own
// case in withType() and in the size tables below.
enum LayerType { Data, Head, Frame, TypeCount };

/// Calls `f` with a null handle of the layer type `t`, so that one generic
/// lambda reaches the static operations of each handle type through
/// decltype() of its argument.
template <class F>
auto withType(int t, F f)
{
    // Data goes through the default label, so a value without a case of its own is handled as a
    // data layer too.
    switch (t) {
    case Head: return f(HeadPacket());
    case Frame: return f(FramePacket());
    default: return f(velk::DataPacket());
    }
}

// Each handle type's factory also serves as its identity: checkChain() compares these pointers to
// tell which type a real layer has.
velk::Packet::factory_t factoryOf(int t)
{
    return withType(t, [](auto tag) { return decltype(tag)::factory(); });
}

// The smallest size a type can be initialised in, and the part of it that lies before the payload.
// The difference is the trailer: Frame has 2 bytes in front and 6 - 2 = 4 behind, Head has 3 in
// front and none behind.
std::size_t initSizeOf(int t) { return t == Head ? 3 : t == Frame ? 6 : 0; }
std::size_t headSizeOf(int t) { return t == Head ? 3 : t == Frame ? 2 : 0; }

/// The type the handle parses a layer's payload as.
int nextTypeOf(int t) { return t == Frame ? Head : Data; }

// Reads a process-wide counter of the interpreter type, so the numbers agree with the model only
// while no handle outside the current Run holds a layer.
unsigned long liveInterpreters(int t)
{
    return withType(t, [](auto tag) { return decltype(tag)::interpreter::allocCounter(); });
}

unsigned long liveStorages() { return velk::detail::PacketImpl::allocCounter(); }

/// Reaches the interpreter behind a handle, to walk the chain without
/// parsing, and wraps interpreters made by a factory back into handles.
struct Peek : public velk::Packet
{
    // Copying the handle takes a reference of its own for as long as the Peek lives. In
    // interpreterOf() that is one expression, after which just the returned pointer remains, and
    // check() counts on that.
    explicit Peek(velk::Packet const & p) : velk::Packet(p) {}
    explicit Peek(velk::PacketInterpreterBase::ptr p) : velk::Packet(std::move(p)) {}
    using velk::Packet::ptr;
};

velk::PacketInterpreterBase::ptr interpreterOf(velk::Packet const & p)
{
    return Peek(p).ptr();
}

velk::Packet handleOf(velk::PacketInterpreterBase::ptr p)
{
    return Peek(std::move(p));
}


// Few slots make it likely that two operations meet on the same packet or layer. maxPacketSize is
// tested against the model's whole byte vector, including bytes outside every window, before an
// operation that would grow a packet.
constexpr std::size_t slotCount = 6;
constexpr std::size_t maxPacketSize = 1024;
constexpr unsigned maxSteps = 256;

// The first three are what the library can answer and are compared by expectOutcome(). Skipped
// means the step was given up before any call that changes the real chain, so the model must be
// unchanged too.
enum Outcome { Done, Truncated, InvalidChain, Skipped };

// A layer is named by its index in Model::layers, which stays the same for the whole input since
// entries are marked and not removed. The window is half-open, [b, e). It is kept when the layer
// is detached, because check() still compares the size of a detached layer.
struct Layer
{
    int type;
    std::size_t b, e;
    int packet;         // -1 once detached
    // Set by collect() once nothing holds the layer any more; from then on it is left out of the
    // expected live count of its type.
    bool deleted;
};

// `chain` lists layer ids from the outermost to the innermost. `alive` stands for the one real
// storage behind the packet and is what check() counts against the storage pool.
struct ModelPacket
{
    std::vector<std::uint8_t> bytes;
    std::vector<int> chain;
    bool alive;
};

class Model
{
public:
    std::vector<Layer> layers;
    std::vector<ModelPacket> packets;
    // The layer id each real handle should refer to, -1 for a null handle. It runs parallel to
    // Run::h_, and Run::put() changes both together.
    int slot[slotCount];

    Model() { std::fill(slot, slot + slotCount, -1); }

    // False for a null handle (-1) as well as for a detached layer. The functions below that go
    // through packetOf() index with the layer's packet number and so need this to hold first.
    bool attached(int id) const { return id >= 0 && layers[id].packet >= 0; }
    ModelPacket & packetOf(int id) { return packets[layers[id].packet]; }
    std::size_t size(int id) const { return layers[id].e - layers[id].b; }

    std::size_t indexOf(int id)
    {
        std::vector<int> const & c = packetOf(id).chain;
        return std::find(c.begin(), c.end(), id) - c.begin();
    }

    // Gives -1 for the innermost layer. Nothing is parsed here, in contrast to next().
    int successor(int id)
    {
        std::vector<int> const & c = packetOf(id).chain;
        std::size_t const i = indexOf(id);
        return i + 1 < c.size() ? c[i + 1] : -1;
    }

    int newPacket(std::vector<std::uint8_t> bytes)
    {
        packets.push_back(ModelPacket{std::move(bytes), {}, true});
        return int(packets.size() - 1);
    }

    int newLayer(int type, int pkt, std::size_t b, std::size_t e, bool front = false)
    {
        // This may reallocate `layers`, so a reference to a Layer taken before the call must not
        // be used after it; ids stay good.
        layers.push_back(Layer{type, b, e, pkt, false});
        int const id = int(layers.size() - 1);
        std::vector<int> & c = packets[pkt].chain;
        c.insert(front ? c.begin() : c.end(), id);
        return id;
    }

    /// The next range the layer's type reports, in absolute indices.
    bool nextRange(int id, std::size_t & rb, std::size_t & re) const
    {
        // A Frame over [5, 15) reports [7, 11): 2 bytes of head and 4 of trailer are left out.
        // With exactly 6 bytes, [5, 11), the range is the empty [7, 7) and the result is still
        // true. next() makes no layer of an empty range, while the explicit parse and create
        // operations do.
        Layer const & l = layers[id];
        std::size_t const n = l.e - l.b;
        if (l.type == Head && n >= 3) {
            rb = l.b + 3;
            re = l.e;
            return true;
        }
        if (l.type == Frame && n >= 6) {
            rb = l.b + 2;
            re = l.e - 4;
            return true;
        }
        return false;
    }

    // Marks the layers only. The caller erases the same range from the chain afterwards, since the
    // iterators point into it.
    void detach(std::vector<int>::iterator b, std::vector<int>::iterator e)
    {
        for (std::vector<int>::iterator i = b; i != e; ++i)
            layers[*i].packet = -1;
    }

    // Takes `id` itself and every layer inside it out of the chain. The bytes stay in the packet,
    // so the range can be covered by a new layer straight away.
    void truncateFrom(int id)
    {
        std::vector<int> & c = packetOf(id).chain;
        std::vector<int>::iterator i = std::find(c.begin(), c.end(), id);
        detach(i, c.end());
        c.erase(i, c.end());
    }

    // The counterpart for the outer side: `id` and everything around it go, and the layer after it
    // becomes the outermost.
    void truncateUpTo(int id)
    {
        std::vector<int> & c = packetOf(id).chain;
        std::vector<int>::iterator i = std::find(c.begin(), c.end(), id) + 1;
        detach(c.begin(), i);
        c.erase(c.begin(), i);
    }

    // The windows after a change on behalf of `self`: every layer up to and
    // including it grows or shrinks at its end; the later ones move when the
    // change lies before the first of them.
    void moveWindows(int self, bool shiftLater, long n)
    {
        // With windows [0, 20), [3, 20), [5, 16) and the middle layer as self, 2 bytes put in at 4
        // give [0, 22), [3, 22), [7, 18). Put in at 17 they leave the last window at [5, 16). A
        // negative n is added to unsigned indices and wraps to the right smaller value.
        std::vector<int> const & c = packetOf(self).chain;
        std::size_t i = 0;
        for (; c[i] != self; ++i)
            layers[c[i]].e += n;
        layers[self].e += n;
        if (!shiftLater)
            return;
        for (++i; i < c.size(); ++i) {
            layers[c[i]].b += n;
            layers[c[i]].e += n;
        }
    }

    // `k` is an absolute index. A position equal to the next layer's first byte counts as before
    // that layer, so the new bytes stay outside it and the layer moves. The test must use the next
    // layer's old start, which is why it is evaluated before the windows change.
    void insert(int self, std::size_t k, std::size_t n, std::uint8_t v)
    {
        std::vector<std::uint8_t> & bytes = packetOf(self).bytes;
        bytes.insert(bytes.begin() + k, n, v);
        int const s = successor(self);
        moveWindows(self, s >= 0 && k <= layers[s].b, long(n));
    }

    void erase(int self, std::size_t f, std::size_t l)
    {
        std::vector<std::uint8_t> & bytes = packetOf(self).bytes;
        bytes.erase(bytes.begin() + f, bytes.begin() + l);
        int const s = successor(self);
        // Later layers move only when the erased bytes lay before them.
        moveWindows(self, s >= 0 && l <= layers[s].b, -long(l - f));
    }

    // Works at the end of the window. Growing goes through insert() and its rule for equal
    // positions: a Head [0, 3) with an empty successor at [3, 3), resized to 5, ends with the
    // successor at [5, 5).
    void resize(int self, std::size_t n, std::uint8_t v)
    {
        std::size_t const old = size(self);
        if (n < old)
            erase(self, layers[self].b + n, layers[self].e);
        else if (n > old)
            insert(self, layers[self].e, n - old, v);
    }

    // Needed where a new layer is laid over bytes that were there before, since resize() sets just
    // the bytes it adds.
    void fill(int id, std::uint8_t v)
    {
        std::vector<std::uint8_t> & bytes = packetOf(id).bytes;
        std::fill(bytes.begin() + layers[id].b, bytes.begin() + layers[id].e, v);
    }

    // High byte first. There is no range check: the caller makes sure that off + 2 bytes lie in
    // the window.
    void put16(int id, std::size_t off, unsigned v)
    {
        std::vector<std::uint8_t> & bytes = packetOf(id).bytes;
        bytes[layers[id].b + off] = std::uint8_t(v >> 8);
        bytes[layers[id].b + off + 1] = std::uint8_t(v);
    }

    unsigned get16(int id, std::size_t off)
    {
        std::vector<std::uint8_t> & bytes = packetOf(id).bytes;
        return unsigned(bytes[layers[id].b + off]) << 8 | bytes[layers[id].b + off + 1];
    }

    // Writes the one field that does not start as 0. The window must already hold initSizeOf()
    // bytes, and the other bytes of the layer must have been cleared by the caller.
    void init(int id)
    {
        if (layers[id].type == Head)
            packetOf(id).bytes[layers[id].b] = headInitTag;
        else if (layers[id].type == Frame)
            put16(id, 0, frameInitCheck);
    }

    /// The type's finalize on one layer; false where it would throw.
    bool finalizeOne(int id)
    {
        // Head stores its whole size in the two bytes after the tag. Frame stores the 16-bit sum
        // of its payload: with the 8 bytes 00 00 01 FF and a 4-byte trailer the sum is 0x100, so
        // the first two become 01 00. Data has nothing to do and succeeds at any size.
        std::size_t const n = size(id);
        std::vector<std::uint8_t> & bytes = packetOf(id).bytes;
        Layer const & l = layers[id];
        if (l.type == Head) {
            if (n < 3)
                return false;
            put16(id, 1, unsigned(n) & 0xFFFF);
        } else if (l.type == Frame) {
            if (n < 2)
                return false;
            unsigned sum = 0;
            // A Frame of 2 to 5 bytes gets a sum of 0. Without this test the loop bound could
            // wrap: for [0, 2), l.e - 4 is a huge unsigned number.
            if (n >= 6)
                for (std::size_t i = l.b + 2; i < l.e - 4; ++i)
                    sum += bytes[i];
            put16(id, 0, sum & 0xFFFF);
        }
        return true;
    }

    /// The type's dump of one layer appended to `out`; false where it throws.
    bool dumpOne(int id, std::string & out)
    {
        // A Head of 5 bytes with tag 7 and length field 5 gives "H5:7,5"; a Data layer adds
        // nothing. When the layer is too short `out` is left alone, so it keeps the text of the
        // layers before.
        std::size_t const n = size(id);
        Layer const & l = layers[id];
        std::ostringstream os;
        if (l.type == Head) {
            if (n < 3)
                return false;
            // Without the conversion the stream would print the tag as a character.
            os << "H" << n << ':' << unsigned(packetOf(id).bytes[l.b]) << ',' << get16(id, 1)
               << '\n';
        } else if (l.type == Frame) {
            if (n < 2)
                return false;
            os << "F" << n << ':' << get16(id, 0) << '\n';
        }
        out += os.str();
        return true;
    }

    /// The handle's next(): the existing successor, or the next range parsed
    /// as the type's next type when it holds at least one byte.
    int next(int id)
    {
        // An existing successor wins, whatever type it was parsed as. Otherwise the model gains a
        // layer here, just as the real handle parses one, so calling this is not free of effects.
        int const s = successor(id);
        if (s >= 0)
            return s;
        std::size_t rb, re;
        if (!nextRange(id, rb, re) || rb == re)
            return -1;
        return newLayer(nextTypeOf(layers[id].type), layers[id].packet, rb, re);
    }

    int last(int id)
    {
        // Starts at the innermost known layer, so `id` merely selects the packet. The loop ends
        // because a Frame leads to a Head, a Head to Data, and Data reports no range.
        int p = packetOf(id).chain.back();
        for (int n = next(p); n >= 0; n = next(p))
            p = n;
        return p;
    }

    bool held(int id) const
    {
        return std::find(slot, slot + slotCount, id) != slot + slotCount;
    }

    /// A storage lives while a handle holds one of its attached layers; a
    /// detached layer while a handle holds it.
    void collect()
    {
        // Runs after each operation and before check(). When no slot holds any layer of a packet,
        // the storage goes and its whole chain with it; one held layer keeps all of them.
        for (ModelPacket & p : packets) {
            if (!p.alive)
                continue;
            if (std::none_of(p.chain.begin(), p.chain.end(), [&](int id) { return held(id); })) {
                p.alive = false;
                for (int id : p.chain) {
                    layers[id].deleted = true;
                    layers[id].packet = -1;
                }
                p.chain.clear();
            }
        }
        // Layers cut off by truncateFrom() or truncateUpTo() are no longer in a chain, so the loop
        // above does not see them. Each of these lives on its slots alone.
        for (std::size_t id = 0; id < layers.size(); ++id)
            if (layers[id].packet < 0 && !held(int(id)))
                layers[id].deleted = true;
    }
};

class Run
{
public:
    explicit Run(FuzzInput & in) : in_(in) {}

    void step();
    void check();
    void dropAll();

private:
    FuzzInput & in_;
    Model m_;
    velk::Packet h_[slotCount];

    // Source and target slots are drawn independently and may be the same, in which case the
    // result replaces the handle it was made from.
    std::size_t pickSlot() { return in_.below(slotCount); }
    void put(std::size_t s, velk::Packet p, int id);

    Outcome opCreate();
    Outcome opCreateAfter();
    Outcome opCreateBefore();
    Outcome opParseNext();
    Outcome opAppend();
    Outcome opClone();
    Outcome opInsert();
    Outcome opErase();
    Outcome opResize();
    Outcome opClear();
    Outcome opNavigate();
    Outcome opWrite();
    Outcome opField();
    Outcome opDump();
    Outcome opFinalize();

    void checkChain(std::size_t s);
};

// The single place where a slot changes. Dropping the old handle may free real layers or a storage
// at once; the model follows when step() or dropAll() calls collect().
void Run::put(std::size_t s, velk::Packet p, int id)
{
    h_[s] = p;
    m_.slot[s] = id;
}

/// Runs `real`, which throws what the library throws, and compares the
/// outcome with the model's.
template <class F>
void expectOutcome(Outcome expected, F real)
{
    // An exception of another type is not caught and ends the run. On a caught one the assignment
    // inside `real` has not happened, so the caller's handle is still null.
    Outcome got = Done;
    try {
        real();
    } catch (velk::TruncatedPacketException const &) {
        got = Truncated;
    } catch (velk::InvalidPacketChainException const &) {
        got = InvalidChain;
    }
    expectEq(expected, got, "outcome of the operation");
}

// The modes alternate between the typed static functions and the factory, with and without
// initialisation, because both ways must give the same layer. Mode 0 takes the bytes unchecked, so
// a Head or Frame may start out shorter than its header.
Outcome Run::opCreate()
{
    std::size_t const s = pickSlot();
    int const t = int(in_.below(TypeCount));
    unsigned const mode = in_.below(6);
    if (mode == 0) {
        // Received bytes, read as they are.
        std::string const bytes = in_.bytes(in_.below(64));
        velk::Packet const p =
            withType(t, [&](auto tag) { return velk::Packet(decltype(tag)::create(bytes)); });
        int const pkt = m_.newPacket(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        put(s, p, m_.newLayer(t, pkt, 0, bytes.size()));
        return Done;
    }
    if (mode == 5) {
        velk::Packet p = handleOf(factoryOf(t)->create());
        int const pkt = m_.newPacket(std::vector<std::uint8_t>(initSizeOf(t), 0));
        int const id = m_.newLayer(t, pkt, 0, initSizeOf(t));
        m_.init(id);
        put(s, p, id);
        return Done;
    }
    // Modes 2 and 4 skip the initialisation and with it the minimum size: mode 4 gives an empty
    // layer of any type.
    bool const noinit = mode == 2 || mode == 4;
    std::size_t const size = mode == 4 ? 0 : mode == 3 ? initSizeOf(t) : in_.below(24);
    // Just mode 1 can get here, since mode 3 uses exactly the initial size. A Frame of 5 bytes is
    // refused because it needs 6; Data needs 0 and is not refused.
    if (!noinit && size < initSizeOf(t)) {
        expectOutcome(Truncated, [&] {
            withType(t, [&](auto tag) { return velk::Packet(decltype(tag)::create(size)); });
        });
        return Truncated;
    }
    velk::Packet p;
    switch (mode) {
    case 1: p = handleOf(factoryOf(t)->create(size)); break;
    case 2: p = handleOf(factoryOf(t)->create(size, velk::PacketInterpreterBase::noinit)); break;
    case 3:
        p = withType(t, [](auto tag) { return velk::Packet(decltype(tag)::create()); });
        break;
    default:
        p = withType(t, [](auto tag) {
            return velk::Packet(decltype(tag)::create(velk::Packet::noinit));
        });
        break;
    }
    // New bytes are expected to be 0 with noinit as well; what noinit leaves out is the type's own
    // init().
    int const pkt = m_.newPacket(std::vector<std::uint8_t>(size, 0));
    int const id = m_.newLayer(t, pkt, 0, size);
    if (!noinit)
        m_.init(id);
    put(s, p, id);
    return Done;
}

Outcome Run::opCreateAfter()
{
    std::size_t const a = pickSlot(), s = pickSlot();
    int const t = int(in_.below(TypeCount));
    unsigned const mode = in_.below(5);
    int const id = m_.slot[a];
    if (!m_.attached(id))
        return Skipped;
    bool const noinit = mode == 1 || mode == 3;
    std::size_t size = mode == 0 ? initSizeOf(t) : mode == 1 ? 0 : in_.below(40);
    std::size_t rb = 0, re = 0;
    bool const range = m_.nextRange(id, rb, re);
    // Counted as if the old payload stayed, so the limit may skip a step that would have fitted.
    if (range && m_.packetOf(id).bytes.size() + size > maxPacketSize)
        return Skipped;

    Outcome expected = Done;
    // The size is tested ahead of the range: a Head of 2 bytes after a Data layer must report
    // truncation and not an invalid chain.
    if (!noinit && size < initSizeOf(t))
        expected = Truncated;
    else if (!range)
        expected = InvalidChain;

    velk::Packet p;
    velk::Packet const & src = h_[a];
    expectOutcome(expected, [&] {
        switch (mode) {
        case 0:
            p = withType(t, [&](auto tag) {
                return velk::Packet(decltype(tag)::createAfter(src));
            });
            break;
        case 1:
            p = withType(t, [&](auto tag) {
                return velk::Packet(decltype(tag)::createAfter(src, velk::Packet::noinit));
            });
            break;
        case 2:
            p = withType(t, [&](auto tag) {
                return velk::Packet(decltype(tag)::createAfter(src, size));
            });
            break;
        case 3:
            p = handleOf(factoryOf(t)->createAfter(interpreterOf(src), size,
                                                   velk::PacketInterpreterBase::noinit));
            break;
        default:
            p = handleOf(factoryOf(t)->createAfter(interpreterOf(src), size));
            break;
        }
    });
    // After a failure the model is left as it was, so the check after the step proves that the
    // real chain kept its old successors.
    if (expected != Done)
        return expected;

    // The new layer takes over the payload range and is then brought to its size, which moves the
    // ends of the outer layers. After a Head [0, 10) the range is [3, 10); with size 4 the bytes
    // from 7 on go, and the windows become [0, 7) and [3, 7).
    int const succ = m_.successor(id);
    if (succ >= 0)
        m_.truncateFrom(succ);
    int const nid = m_.newLayer(t, m_.layers[id].packet, rb, re);
    m_.resize(nid, size, 0);
    if (!noinit) {
        // Clears the bytes taken over from the old payload too. With noinit they keep their old
        // values.
        m_.fill(nid, 0);
        m_.init(nid);
    }
    put(s, p, nid);
    return Done;
}

Outcome Run::opCreateBefore()
{
    std::size_t const a = pickSlot(), s = pickSlot();
    int const t = int(in_.below(TypeCount));
    unsigned const mode = in_.below(4);
    int const id = m_.slot[a];
    // 6 is the largest initSizeOf(), so the test holds for each type. bytes.size() includes what
    // earlier calls left outside the windows.
    if (!m_.attached(id) || m_.packetOf(id).bytes.size() + 6 > maxPacketSize)
        return Skipped;
    bool const noinit = mode & 1;
    velk::Packet const & src = h_[a];
    velk::Packet p;
    if (mode & 2) {
        p = noinit ? handleOf(factoryOf(t)->createBefore(interpreterOf(src),
                                                         velk::PacketInterpreterBase::noinit))
                   : handleOf(factoryOf(t)->createBefore(interpreterOf(src)));
    } else if (noinit) {
        p = withType(t, [&](auto tag) {
            return velk::Packet(decltype(tag)::createBefore(src, velk::Packet::noinit));
        });
    } else {
        p = withType(t, [&](auto tag) {
            return velk::Packet(decltype(tag)::createBefore(src));
        });
    }

    // Layers that were around `id` are detached, but their bytes are not removed.
    std::size_t const i = m_.indexOf(id);
    if (i > 0)
        m_.truncateUpTo(m_.packetOf(id).chain[i - 1]);
    // The new layer starts with the same window as `id`, and with noinit it stays that way.
    // Otherwise head and trailer are put around it: a Frame before a Data layer at [3, 8) first
    // gives [3, 10) and [5, 10), then [3, 14) with the Data layer unmoved.
    int const nid = m_.newLayer(t, m_.layers[id].packet, m_.layers[id].b, m_.layers[id].e, true);
    if (!noinit) {
        m_.insert(nid, m_.layers[nid].b, headSizeOf(t), 0);
        m_.insert(nid, m_.layers[nid].e, initSizeOf(t) - headSizeOf(t), 0);
        m_.init(nid);
    }
    put(s, p, nid);
    return Done;
}

// An explicit parse replaces an existing successor even when the type is the same, and it makes a
// layer of an empty range, unlike next().
Outcome Run::opParseNext()
{
    std::size_t const a = pickSlot(), s = pickSlot();
    int const t = int(in_.below(TypeCount));
    bool const viaFactory = in_.flag();
    int const id = m_.slot[a];
    if (!m_.attached(id))
        return Skipped;
    std::size_t rb = 0, re = 0;
    bool const range = m_.nextRange(id, rb, re);
    velk::Packet p;
    velk::Packet const & src = h_[a];
    expectOutcome(range ? Done : InvalidChain, [&] {
        if (viaFactory)
            p = src.parseNextAs(factoryOf(t));
        else
            p = withType(t, [&](auto tag) {
                return velk::Packet(src.parseNextAs<decltype(tag)>());
            });
    });
    if (!range)
        return InvalidChain;
    int const succ = m_.successor(id);
    if (succ >= 0)
        m_.truncateFrom(succ);
    put(s, p, m_.newLayer(t, m_.layers[id].packet, rb, re));
    return Done;
}

Outcome Run::opAppend()
{
    std::size_t const a = pickSlot(), c = pickSlot(), s = pickSlot();
    int const id = m_.slot[a], src = m_.slot[c];
    if (!m_.attached(id) || !m_.attached(src))
        return Skipped;
    if (m_.packetOf(id).bytes.size() + m_.size(src) > maxPacketSize)
        return Skipped;

    // What is copied, taken before anything changes.
    std::size_t const base = m_.layers[src].b;
    // The source may lie in the same packet as the target, even among the layers about to be cut
    // off, so bytes and windows are both copied out.
    std::vector<std::uint8_t> const srcBytes(m_.packetOf(src).bytes.begin() + base,
                                             m_.packetOf(src).bytes.begin() + m_.layers[src].e);
    std::vector<Layer> copied;
    {
        std::vector<int> const & chain = m_.packetOf(src).chain;
        for (std::size_t i = m_.indexOf(src); i < chain.size(); ++i)
            copied.push_back(m_.layers[chain[i]]);
    }

    std::size_t rb = 0, re = 0;
    bool const range = m_.nextRange(id, rb, re);
    velk::Packet p;
    expectOutcome(range ? Done : InvalidChain, [&] { p = h_[a].append(h_[c]); });

    // In contrast to createAfter and parseNextAs, the old successors are gone even when there is
    // no range and the call throws. A layer can have a successor without a range, for example a
    // Head cut below 3 bytes after parsing.
    int const succ = m_.successor(id);
    if (succ >= 0)
        m_.truncateFrom(succ);
    if (!range)
        return InvalidChain;
    int const pkt = m_.layers[id].packet;
    int const rv = m_.newLayer(copied[0].type, pkt, rb, re);
    m_.resize(rv, srcBytes.size(), 0);
    std::copy(srcBytes.begin(), srcBytes.end(), m_.packets[pkt].bytes.begin() + m_.layers[rv].b);
    // Inner windows keep their distance from the start of the copied layer: with base 4 and
    // newBase 20, an inner window [7, 12) becomes [23, 28).
    std::size_t const newBase = m_.layers[rv].b;
    for (std::size_t i = 1; i < copied.size(); ++i)
        m_.newLayer(copied[i].type, pkt, newBase + (copied[i].b - base),
                    newBase + (copied[i].e - base));
    put(s, p, rv);
    return Done;
}

// Copies the layer and those inside it into a new packet that holds just the bytes of this layer's
// window. Outer layers are not copied, and indices are counted from the window's start.
Outcome Run::opClone()
{
    std::size_t const a = pickSlot(), s = pickSlot();
    bool const typed = in_.flag();
    int const id = m_.slot[a];
    if (!m_.attached(id))
        return Skipped;
    velk::Packet p;
    int const t = m_.layers[id].type;
    if (typed)
        p = withType(t, [&](auto tag) {
            return velk::Packet(h_[a].as<decltype(tag)>().clone());
        });
    else
        p = h_[a].clone();

    std::size_t const base = m_.layers[id].b;
    int const pkt = m_.newPacket(std::vector<std::uint8_t>(
        m_.packetOf(id).bytes.begin() + base, m_.packetOf(id).bytes.begin() + m_.layers[id].e));
    std::vector<int> const chain = m_.packetOf(id).chain;
    int first = -1;
    for (std::size_t i = m_.indexOf(id); i < chain.size(); ++i) {
        Layer const l = m_.layers[chain[i]];
        int const nid = m_.newLayer(l.type, pkt, l.b - base, l.e - base);
        if (first < 0)
            first = nid;
    }
    put(s, p, first);
    return Done;
}

Outcome Run::opInsert()
{
    std::size_t const a = pickSlot();
    // n may be 0, an insertion that must change nothing.
    std::size_t const n = in_.below(17);
    std::uint8_t const v = in_.byte();
    std::size_t const where = in_.below(65536);
    int const id = m_.slot[a];
    if (!m_.attached(id) || m_.packetOf(id).bytes.size() + n > maxPacketSize)
        return Skipped;
    // A position in the window that is not inside the next layer: the part
    // up to that layer's first byte, or the part from its end on.
    Layer const l = m_.layers[id];
    int const succ = m_.successor(id);
    std::size_t k;
    if (succ < 0) {
        k = l.b + where % (l.e - l.b + 1);
    } else {
        Layer const & s = m_.layers[succ];
        // Both counts include the position at the window's end. For a layer [0, 10) around [3, 8)
        // there are 4 places in front (0 to 3) and 3 behind (8 to 10); where % 7 == 5 then gives 8
        // + (5 - 4) = 9.
        std::size_t const before = s.b - l.b + 1;
        std::size_t const after = l.e - s.e + 1;
        std::size_t const w = where % (before + after);
        k = w < before ? l.b + w : s.e + (w - before);
    }
    velk::PacketData & d = h_[a].data();
    // An odd value sends a single byte through the one-element overload, an even one through the
    // counted overload; the model treats both alike. Positions are relative to the window here and
    // absolute in the model.
    if (n == 1 && v & 1)
        d.insert(d.begin() + (k - l.b), v);
    else
        d.insert(d.begin() + (k - l.b), n, v);
    m_.insert(id, k, n, v);
    return Done;
}

Outcome Run::opErase()
{
    std::size_t const a = pickSlot();
    std::size_t const where = in_.below(65536);
    std::size_t const len = in_.below(33);
    int const id = m_.slot[a];
    if (!m_.attached(id))
        return Skipped;
    Layer const l = m_.layers[id];
    int const succ = m_.successor(id);
    // The bytes erased lie before the next layer or after it.
    std::size_t lo = l.b, hi = l.e;
    // Bit 0 of `where` picks the side, bit 1 the overload for a single byte, and the position
    // comes from where >> 1.
    if (succ >= 0) {
        Layer const & s = m_.layers[succ];
        if (where & 1) {
            hi = s.b;
        } else {
            lo = s.e;
        }
    }
    // Besides having nothing to erase, this would make the modulus below 0.
    if (lo == hi)
        return Skipped;
    std::size_t const f = lo + (where >> 1) % (hi - lo);
    // Keeps the range on its side of the next layer. A length of 0 gives an empty range, which is
    // passed on as it is.
    std::size_t const last = std::min(hi, f + len);
    velk::PacketData & d = h_[a].data();
    if (last == f + 1 && (where & 2))
        d.erase(d.begin() + (f - l.b));
    else
        d.erase(d.begin() + (f - l.b), d.begin() + (last - l.b));
    m_.erase(id, f, last);
    return Done;
}

Outcome Run::opResize()
{
    std::size_t const a = pickSlot();
    int const id = m_.slot[a];
    std::size_t const n = in_.below(256);
    std::uint8_t const v = in_.byte();
    if (!m_.attached(id))
        return Skipped;
    Layer const l = m_.layers[id];
    // Gives 0 up to 16 bytes more than the layer has now.
    std::size_t const size = n % (l.e - l.b + 17);
    if (size > l.e - l.b && m_.packetOf(id).bytes.size() + size - (l.e - l.b) > maxPacketSize)
        return Skipped;
    int const succ = m_.successor(id);
    if (succ >= 0 && size < l.e - l.b) {
        // Cutting the tail must not reach into the next layer.
        Layer const & s = m_.layers[succ];
        // For [0, 10) around [3, 8) the sizes 8 and 9 are allowed and 7 is not. The second half
        // lets the cut through when the next layer starts at this layer's end, where no byte
        // removed can belong to it.
        if (l.b + size < s.e && l.e > s.b)
            return Skipped;
    }
    h_[a].data().resize(size, v);
    m_.resize(id, size, v);
    return Done;
}

Outcome Run::opClear()
{
    std::size_t const a = pickSlot();
    int const id = m_.slot[a];
    if (!m_.attached(id))
        return Skipped;
    h_[a].data().clear();
    // Clearing removes the bytes the inner layers stand on, so they are detached first; the erase
    // then has just this layer and the outer ones to adjust.
    int const succ = m_.successor(id);
    if (succ >= 0)
        m_.truncateFrom(succ);
    m_.erase(id, m_.layers[id].b, m_.layers[id].e);
    return Done;
}

Outcome Run::opNavigate()
{
    std::size_t const a = pickSlot(), s = pickSlot();
    unsigned const which = in_.below(4);
    int const id = m_.slot[a];
    if (!m_.attached(id))
        return Skipped;
    velk::Packet p;
    int r = -1;
    // A reference to the live chain: next and last may append to it, prev and first just read it.
    std::vector<int> const & chain = m_.packetOf(id).chain;
    std::size_t const i = m_.indexOf(id);
    switch (which) {
    case 0: p = h_[a].next(); r = m_.next(id); break;
    case 1: p = h_[a].prev(); r = i > 0 ? chain[i - 1] : -1; break;
    case 2: p = h_[a].first(); r = chain.front(); break;
    default: p = h_[a].last(); r = m_.last(id); break;
    }
    expectEq(r >= 0, bool(p), "navigation found a layer");
    // A null result is not stored, so the target slot keeps its handle.
    if (r < 0) {
        expect(p == velk::Packet(), "navigation gives a null handle");
        return Done;
    }
    put(s, p, r);
    return Done;
}

Outcome Run::opWrite()
{
    std::size_t const a = pickSlot();
    std::size_t const where = in_.below(65536);
    std::uint8_t const v = in_.byte();
    int const id = m_.slot[a];
    if (!m_.attached(id) || m_.size(id) == 0)
        return Skipped;
    std::size_t const k = where % m_.size(id);
    h_[a].data()[k] = v;
    m_.packetOf(id).bytes[m_.layers[id].b + k] = v;
    return Done;
}

Outcome Run::opField()
{
    std::size_t const a = pickSlot();
    unsigned const v = in_.below(65536);
    int const id = m_.slot[a];
    if (!m_.attached(id) || m_.layers[id].type == Data)
        return Skipped;
    std::size_t const n = m_.size(id);
    // Writing a field needs its own bytes and not the whole header: the tag works in a Head of 1
    // byte. The low 8 bits of v are stored, so 0x1234 gives 0x34.
    if (m_.layers[id].type == Head) {
        expectOutcome(n >= 1 ? Done : Truncated,
                      [&] { h_[a].as<HeadPacket>()->tag() = std::uint8_t(v); });
        if (n >= 1)
            m_.packetOf(id).bytes[m_.layers[id].b] = std::uint8_t(v);
        return n >= 1 ? Done : Truncated;
    }
    expectOutcome(n >= 2 ? Done : Truncated,
                  [&] { h_[a].as<FramePacket>()->check() = std::uint16_t(v); });
    if (n >= 2)
        m_.put16(id, 0, v);
    return n >= 2 ? Done : Truncated;
}

Outcome Run::opDump()
{
    std::size_t const a = pickSlot();
    int const id = m_.slot[a];
    if (!m_.attached(id))
        return Skipped;
    std::ostringstream os;
    // Called for its effect: the dump parses the chain to its end, and the model must gain the
    // same layers before the chain is copied below.
    m_.last(id);
    std::string expected;
    bool complete = true;
    std::vector<int> const chain = m_.packetOf(id).chain;
    for (std::size_t i = m_.indexOf(id); i < chain.size() && complete; ++i)
        complete = m_.dumpOne(chain[i], expected);
    // On a layer too short for its header the dump throws midway; what the layers before it wrote
    // must still be in the stream, and the comparison below covers that.
    expectOutcome(complete ? Done : Truncated, [&] { h_[a].dump(os); });
    expect(os.str() == expected, "dump output");
    return complete ? Done : Truncated;
}

Outcome Run::opFinalize()
{
    std::size_t const a = pickSlot();
    int const id = m_.slot[a];
    if (!m_.attached(id))
        return Skipped;
    std::vector<int> const chain = m_.packetOf(id).chain;
    // The order shows in the bytes: a Head inside a Frame writes its length into bytes the Frame
    // then sums. Nothing new is parsed here, unlike in a dump, and layers finished before a
    // failure keep their changes.
    std::size_t const self = m_.indexOf(id);
    bool complete = true;
    // Innermost first, this layer last.
    for (std::size_t i = chain.size(); i-- > self && complete;)
        complete = m_.finalizeOne(chain[i]);
    expectOutcome(complete ? Done : Truncated, [&] { h_[a].finalize(); });
    return complete ? Done : Truncated;
}

void Run::step()
{
    switch (in_.below(17)) {
    case 0: opCreate(); break;
    case 1: opCreateAfter(); break;
    case 2: opCreateBefore(); break;
    case 3: opParseNext(); break;
    case 4: opAppend(); break;
    case 5: opClone(); break;
    case 6: opInsert(); break;
    case 7: opErase(); break;
    case 8: opResize(); break;
    case 9: opClear(); break;
    case 10: {
        std::size_t const a = pickSlot();
        put(a, velk::Packet(), -1);
        break;
    }
    case 11: {
        std::size_t const a = pickSlot(), s = pickSlot();
        put(s, velk::Packet(h_[a]), m_.slot[a]);
        break;
    }
    case 12: opNavigate(); break;
    case 13: opWrite(); break;
    case 14: opField(); break;
    case 15: opDump(); break;
    default: opFinalize(); break;
    }
    // By now the operation has returned and its local handles are gone, so the slots hold the only
    // references besides the chain's own. The model must be swept before the counters are
    // compared.
    m_.collect();
    check();
}

// Needs a slot with an attached layer. Walks the real chain from its first interpreter with the
// calls that do not parse, so the check itself leaves the chain as it is.
void Run::checkChain(std::size_t s)
{
    int const id = m_.slot[s];
    ModelPacket & mp = m_.packetOf(id);
    velk::PacketInterpreterBase::ptr const self = interpreterOf(h_[s]);
    velk::PacketInterpreterBase::ptr pi = self->first();
    velk::PacketData::iterator const base = pi->data().begin();
    // The outermost window need not start at index 0 of the storage, and the real side offers just
    // distances between iterators, so both starts are taken relative to the outermost layer.
    std::size_t const modelBase = m_.layers[mp.chain.front()].b;
    bool seen = false;
    for (int lid : mp.chain) {
        expect(bool(pi), "the chain is as long as the model's");
        Layer const & l = m_.layers[lid];
        velk::PacketData & d = pi->data();
        expect(pi->factory() == factoryOf(l.type), "layer type");
        expectEq(long(l.b - modelBase), long(d.begin() - base), "window start");
        expectEq(long(l.e - l.b), long(d.size()), "window size");
        // Comes after the size comparison, which makes sure the model has enough bytes for this
        // range.
        expect(std::equal(d.begin(), d.end(), mp.bytes.begin() + l.b), "window bytes");
        if (lid == id) {
            expect(pi == self, "the handle's place in the chain");
            seen = true;
        }
        pi = pi->next();
    }
    expect(!pi, "the chain is no longer than the model's");
    expect(seen, "the handle's layer is in its chain");
}

void Run::check()
{
    for (std::size_t s = 0; s < slotCount; ++s) {
        int const id = m_.slot[s];
        expectEq(id >= 0, bool(h_[s] != velk::Packet()), "handle is null");
        if (id < 0)
            continue;
        Layer const & l = m_.layers[id];
        // A detached layer is still checked for size, type and holders, since a handle to it
        // remains usable for those; its chain and bytes are not compared.
        expectEq(l.packet >= 0, h_[s].valid(), "handle validity");
        expectEq(long(l.e - l.b), long(h_[s].size()), "layer size");
        expect(h_[s].typeId()
                   == withType(l.type, [](auto tag) { return velk::typeIdValue<decltype(tag)>(); }),
               "layer type id");
        long holders = 0;
        // Every pair of slots is compared, so handles to different layers must also compare
        // unequal, and two null handles are left out by the test above.
        for (std::size_t o = 0; o < slotCount; ++o) {
            holders += m_.slot[o] == id;
            expectEq(m_.slot[o] == id, h_[o] == h_[s], "handles to the same layer compare equal");
        }
        // One more for the pointer taken here.
        expectEq(holders + 1, long(interpreterOf(h_[s])->refcount()), "own count of the layer");
        if (l.packet >= 0)
            checkChain(s);
    }
    unsigned long storages = 0;
    for (ModelPacket const & p : m_.packets)
        storages += p.alive;
    expectEq(long(storages), long(liveStorages()), "live storages");
    for (int t = 0; t < TypeCount; ++t) {
        unsigned long live = 0;
        for (Layer const & l : m_.layers)
            live += l.type == t && !l.deleted;
        expectEq(long(live), long(liveInterpreters(t)), "live interpreters of a type");
    }
}

// Goes through the same sweep and check as a step, now with every slot null, so the expected
// counts are all 0.
void Run::dropAll()
{
    for (std::size_t s = 0; s < slotCount; ++s)
        put(s, velk::Packet(), -1);
    m_.collect();
    check();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const * data, std::size_t size)
{
    // The counters outlive a single input, so a storage left by an earlier one would upset every
    // comparison in this one.
    expectEq(0, long(liveStorages()), "no storage lives before the input");
    {
        FuzzInput in(data, size);
        Run run(in);
        // Stops at the step limit or when the bytes are used up. A step that runs out midway
        // finishes with zeros for its remaining choices.
        for (unsigned n = 0; n < maxSteps && !in.empty(); ++n)
            run.step();
        run.dropAll();
    }
    expectEq(0, long(liveStorages()), "every storage freed");
    for (int t = 0; t < TypeCount; ++t)
        expectEq(0, long(liveInterpreters(t)), "every interpreter freed");
    return 0;
}
