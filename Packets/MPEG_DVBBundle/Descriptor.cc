// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/Descriptor.hh"

#include "Packets/MPEG_DVBBundle/TableDump.hh"

namespace velk {

namespace {

// Labels are literals for the writer: one set per indent.
template <unsigned Indent> struct Labels;

// The pad joins each label by literal concatenation, so a label's size is known at compile time.
// The tag line sits at the indent itself, the others two spaces deeper. Another indent needs a
// specialization here and a branch in dumpIndented.
#define VELK_DESCRIPTOR_LABELS(indent, pad)                                           \
    template <> struct Labels<indent>                                                 \
    {                                                                                 \
        static constexpr char tag[] = pad "descriptor_tag: 0x";                       \
        static constexpr char length[] = pad "  descriptor_length: ";                 \
        static constexpr char component[] = pad "  component_tag: 0x";                \
        static constexpr char broadcast[] = pad "  data_broadcast_id: 0x";            \
        static constexpr char selector[] = pad "  id_selector_bytes:";                \
        static constexpr char body[] = pad "  descriptor_data:";                      \
    };
VELK_DESCRIPTOR_LABELS(2, "  ")
VELK_DESCRIPTOR_LABELS(4, "    ")
#undef VELK_DESCRIPTOR_LABELS

void bytes(detail::TableDumpWriter & w, Parse_List<Parse_UInt8, ByteCount<>, Parse_UInt8> const & list)
{
    // Each byte brings its own leading space, so an empty list leaves just the label and the line
    // end.
    for (Parse_UInt8 b : list) {
        w.text(" ");
        w.octet(b.value());
    }
    w.text("\n");
}

template <unsigned Indent, class Loop>
void dumpLoop(detail::TableDumpWriter & w, Loop const & loop)
{
    typedef Labels<Indent> L;
    w.hex();
    for (Parse_Descriptor d : loop) {
        // A descriptor's lines fit the writer; what came before waits.
        w.entry();
        // Only the length is decimal; hex() follows at once because component_tag,
        // data_broadcast_id and the next descriptor's tag print after a 0x.
        w.field(L::tag, d.descriptor_tag()).dec().field(L::length, d.descriptor_length()).hex();
        // A matching tag is not enough: length 1 gives 1 + 2 = 3, the fixed size, but with length
        // 0 the descriptor falls to the last branch and is listed as plain bytes. Bytes after
        // component_tag are not printed.
        if (decodes<Parse_StreamIdentifierDescriptor>(d)) {
            w.field(L::component, decoded<Parse_StreamIdentifierDescriptor>(d).component_tag());
        } else if (decodes<Parse_DataBroadcastIdDescriptor>(d)) {
            auto const b = decoded<Parse_DataBroadcastIdDescriptor>(d);
            w.field(L::broadcast, b.data_broadcast_id()).text(L::selector);
            bytes(w, b.id_selector_bytes());
        } else {
            w.text(L::body);
            bytes(w, d.body());
        }
    }
}

template <class Loop>
void dumpIndented(detail::TableDumpWriter & w, Loop const & loop, unsigned indent)
{
    // The labels are chosen at compile time and the indent at run time, so the instance is picked
    // here; a value other than 2 gets four spaces.
    if (indent == 2)
        dumpLoop<2>(w, loop);
    else
        dumpLoop<4>(w, loop);
}

} // namespace

void detail::dumpDescriptors(TableDumpWriter & w, Parse_DescriptorLoop const & loop,
                             unsigned indent)
{
    dumpIndented(w, loop, indent);
}

void detail::dumpDescriptors(TableDumpWriter & w, Parse_OuterDescriptorLoop const & loop,
                             unsigned indent)
{
    dumpIndented(w, loop, indent);
}

} // namespace velk
