#pragma once

// Component states (the bytes IComponent::setState reads) built by hand around a plug-in
// block: JUCE's wrapper appends its private data as
//   int64 0, the private data (N bytes), int64 N, "JUCEPrivateData"
// where the private data is a value tree in ValueTree::writeToStream's form (its type
// name, a compressed count of properties, each a name and a var, a compressed count of
// children). Each form is one that a project file can hold; some are what JUCE writes,
// the others lie about a size or a count, or nest without end. The test table and the
// benchmark use them; tests/fuzz/make_corpus.py writes the same forms as fuzz seeds.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test
{
inline const char* const jucePrivateDataMagic = "JUCEPrivateData";

/** Raw bytes written in order; counts and sizes are spelled out by the caller. */
class StateBytes
{
public:
    StateBytes& bytes (const void* data, size_t size)
    {
        const auto* first = static_cast<const std::uint8_t*> (data);
        out.insert (out.end(), first, first + size);
        return *this;
    }
    StateBytes& block (const juce::MemoryBlock& data) { return bytes (data.getData(), data.getSize()); }
    StateBytes& byte (int value) { const auto b = (std::uint8_t) value; return bytes (&b, 1); }
    StateBytes& int32 (std::uint32_t value) { return littleEndian (value, 4); }
    StateBytes& int64 (std::uint64_t value) { return littleEndian (value, 8); }
    /** A zero-terminated name, as OutputStream::writeString writes it. */
    StateBytes& name (const std::string& text) { return bytes (text.c_str(), text.size() + 1); }
    /** A count as OutputStream::writeCompressedInt writes it: a byte count, then the bytes. */
    StateBytes& count (std::uint32_t value)
    {
        const int numBytes = value == 0 ? 0 : value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x1000000 ? 3 : 4;
        return byte (numBytes).littleEndian (value, numBytes);
    }
    StateBytes& boolValue (bool value) { return count (1).byte (value ? 2 : 3); }
    StateBytes& magic() { return bytes (jucePrivateDataMagic, std::strlen (jucePrivateDataMagic)); }

    size_t size() const { return out.size(); }
    juce::MemoryBlock get() const { return { out.data(), out.size() }; }

private:
    StateBytes& littleEndian (std::uint64_t value, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
            byte ((int) ((value >> (8 * i)) & 0xff));
        return *this;
    }

    // Grows by more than it is asked for: a 1 MB form is written a byte at a time, which a
    // block resized exactly on every byte makes quadratic (minutes under AddressSanitizer).
    std::vector<std::uint8_t> out;
};

/** JUCE's trailer around the given private data, its size written as given. */
inline juce::MemoryBlock trailerOf (const juce::MemoryBlock& privateData, std::uint64_t claimedSize)
{
    return StateBytes().int64 (0).block (privateData).int64 (claimedSize).magic().get();
}

inline juce::MemoryBlock trailerOf (const juce::MemoryBlock& privateData)
{
    return trailerOf (privateData, privateData.getSize());
}

/** The private data JUCE's wrapper writes: one property, "Bypass". */
inline juce::MemoryBlock privateDataWithBypass (bool bypassed)
{
    return StateBytes().name (jucePrivateDataMagic).count (1).name ("Bypass").boolValue (bypassed).count (0).get();
}

struct ComponentStateForm
{
    enum class Outcome { refused, restored };

    const char* what;
    Outcome outcome;
    /** For a restored form: the bypass flag it sets, or none when it leaves it alone. */
    std::optional<bool> bypass;
    /** The component state around a plug-in block; `items` scales the repeated part
        (a few for the small forms, enough for about 1 MB for the large ones). */
    std::function<juce::MemoryBlock (const juce::MemoryBlock& pluginBlock, int items)> make;
};


inline std::vector<ComponentStateForm> componentStateForms()
{
    using Outcome = ComponentStateForm::Outcome;
    using Block = juce::MemoryBlock;
    const auto with = [] (const Block& plugin, const Block& trailer)
    {
        Block block (plugin);
        block.append (trailer.getData(), trailer.getSize());
        return block;
    };
    const auto withPrivate = [with] (const Block& plugin, const StateBytes& tree) { return with (plugin, trailerOf (tree.get())); };
    const auto treeHead = [] (std::uint32_t numProperties) { StateBytes tree; tree.name (jucePrivateDataMagic).count (numProperties); return tree; };
    const auto pad = [] (StateBytes& tree, int items)
    {
        for (int i = 0; i < items; ++i)
            tree.name (("p" + juce::String (i)).toStdString()).boolValue (true);
    };

    return {
        { "no trailer", Outcome::restored, std::nullopt,
          [] (const Block& plugin, int) { return plugin; } },
        { "JUCE's trailer, bypass on", Outcome::restored, true,
          [with] (const Block& plugin, int) { return with (plugin, trailerOf (privateDataWithBypass (true))); } },
        { "JUCE's trailer, bypass off", Outcome::restored, false,
          [with] (const Block& plugin, int) { return with (plugin, trailerOf (privateDataWithBypass (false))); } },
        { "a trailer of no private data", Outcome::restored, std::nullopt,
          [with] (const Block& plugin, int) { return with (plugin, trailerOf ({})); } },
        { "many distinct properties, bypass last", Outcome::restored, true,
          [withPrivate, treeHead, pad] (const Block& plugin, int items)
          {
              auto tree = treeHead ((std::uint32_t) items + 1);
              pad (tree, items);
              tree.name ("Bypass").boolValue (true).count (0);
              return withPrivate (plugin, tree);
          } },
        { "a later Bypass replaces an earlier one", Outcome::restored, true,
          [withPrivate, treeHead] (const Block& plugin, int)
          { return withPrivate (plugin, treeHead (2).name ("Bypass").boolValue (false).name ("Bypass").boolValue (true).count (0)); } },
        { "no Bypass property reads as off", Outcome::restored, false,
          [withPrivate, treeHead] (const Block& plugin, int)
          { return withPrivate (plugin, treeHead (1).name ("Other").boolValue (true).count (0)); } },
        { "Bypass as the number 1", Outcome::restored, true,
          [withPrivate, treeHead] (const Block& plugin, int)
          { return withPrivate (plugin, treeHead (1).name ("Bypass").count (5).byte (1).int32 (1).count (0)); } },

        { "Bypass as the text \"yes\"", Outcome::restored, true,
          [withPrivate, treeHead] (const Block& plugin, int)
          { return withPrivate (plugin, treeHead (1).name ("Bypass").count (5).byte (5).name ("yes").count (0)); } },

        { "a size one beyond the block", Outcome::refused, std::nullopt,
          [with] (const Block& plugin, int)
          {
              const auto privateData = privateDataWithBypass (true);
              return with (plugin, trailerOf (privateData, plugin.getSize() + privateData.getSize() + 1));
          } },
        { "a size one beyond, where a tree would start", Outcome::refused, std::nullopt,
          [] (const Block&, int)
          {
              // Read from 7 bytes in, as the size claims, the bytes are a whole tree: "Bypass"
              // on, and a binary value holding the rest up to the real tree's last byte.
              const auto real = privateDataWithBypass (false);
              StateBytes block;
              block.bytes ("VC2!\0\0\0", 7).name (jucePrivateDataMagic).count (2).name ("Bypass").boolValue (true)
                   .name ("x").count ((std::uint32_t) (8 + real.getSize())).byte (8);
              const auto prefix = block.size();
              return block.int64 (0).block (real).int64 (prefix - 7 + 8 + real.getSize()).magic().get();
          } },
        { "a size larger than the block alone", Outcome::refused, std::nullopt,
          [] (const Block&, int) { return StateBytes().int64 (1000).magic().get(); } },
        { "a size that wraps below zero", Outcome::refused, std::nullopt,
          [with] (const Block& plugin, int) { return with (plugin, trailerOf (privateDataWithBypass (true), ~std::uint64_t (0) - 30)); } },
        { "the magic and a size of 0, nothing before", Outcome::refused, std::nullopt,
          [] (const Block&, int) { return StateBytes().int64 (0).magic().get(); } },
        { "2^31 - 1 properties claimed", Outcome::refused, std::nullopt,
          [withPrivate, treeHead, pad] (const Block& plugin, int items)
          {
              auto tree = treeHead (0x7fffffff);
              pad (tree, items);
              return withPrivate (plugin, tree);
          } },
        { "2^31 - 1 array elements claimed", Outcome::refused, std::nullopt,
          [withPrivate, treeHead] (const Block& plugin, int items)
          {
              StateBytes elements;
              elements.count (0x7fffffff);
              for (int i = 0; i < items; ++i)
                  elements.boolValue (true);
              auto tree = treeHead (1).name ("Bypass").count ((std::uint32_t) elements.size() + 1).byte (7).block (elements.get());
              return withPrivate (plugin, tree.count (0));
          } },
        { "2^31 - 1 children claimed", Outcome::refused, std::nullopt,
          [withPrivate, treeHead] (const Block& plugin, int items)
          {
              auto tree = treeHead (0);
              tree.count (0x7fffffff);
              for (int i = 0; i < items; ++i)
                  tree.name ("c").count (0).count (0);
              return withPrivate (plugin, tree);
          } },
        { "a binary value of 2 GB", Outcome::refused, std::nullopt,
          [withPrivate, treeHead] (const Block& plugin, int items)
          {
              auto tree = treeHead (1).name ("Bypass").count (0x7fffffff).byte (8);
              for (int i = 0; i < items; ++i)
                  tree.int64 (0);
              return withPrivate (plugin, tree);
          } },
        { "a count of -2^31", Outcome::refused, std::nullopt,
          [withPrivate] (const Block& plugin, int)
          { return withPrivate (plugin, StateBytes().name (jucePrivateDataMagic).byte (0x84).int32 (0x80000000u).count (0)); } },
        { "a count of -1", Outcome::refused, std::nullopt,
          [withPrivate] (const Block& plugin, int)
          { return withPrivate (plugin, StateBytes().name (jucePrivateDataMagic).byte (0x81).byte (1).name ("Bypass").boolValue (true).count (0)); } },
        { "a count of five bytes", Outcome::refused, std::nullopt,
          [withPrivate] (const Block& plugin, int)
          { return withPrivate (plugin, StateBytes().name (jucePrivateDataMagic).byte (5).int32 (0).byte (0).count (0)); } },
        { "children nested without end", Outcome::refused, std::nullopt,
          [withPrivate] (const Block& plugin, int items)
          {
              StateBytes tree;
              for (int i = 0; i < items + 16; ++i)
                  tree.name ("c").count (0).count (1);
              return withPrivate (plugin, tree.name ("c").count (0).count (0));
          } },
        { "arrays nested without end", Outcome::refused, std::nullopt,
          [withPrivate, treeHead] (const Block& plugin, int items)
          {
              // Each array holds one var, the next array: its size, type 7, a count of 1, then
              // the inner array, down to an empty one. The sizes are worked out from the
              // inside first, so the bytes are written once, from the outside in.
              std::vector<std::uint32_t> sizes { 1 }; // the innermost, empty: count (0)
              for (int i = 0; i < items + 17; ++i)
                  sizes.push_back (sizes.back() + (std::uint32_t) StateBytes().count (sizes.back() + 3).byte (7).count (1).size());
              StateBytes value;
              for (auto level = sizes.size() - 1; level > 0; --level)
                  value.count (sizes[level - 1] + 3).byte (7).count (1);
              value.count (0);
              return withPrivate (plugin, treeHead (1).name ("Bypass").block (value.get()).count (0));
          } },
        { "a text value running past the data", Outcome::refused, std::nullopt,
          [withPrivate, treeHead] (const Block& plugin, int)
          { return withPrivate (plugin, treeHead (1).name ("Bypass").count (100).byte (5).name ("yes")); } },
        { "a text value without its zero", Outcome::refused, std::nullopt,
          [withPrivate, treeHead] (const Block& plugin, int)
          { return withPrivate (plugin, treeHead (1).name ("Bypass").count (4).byte (5).bytes ("yes", 3).count (0)); } },
        { "bytes after the tree", Outcome::refused, std::nullopt,
          [withPrivate] (const Block& plugin, int)
          {
              StateBytes tree;
              tree.block (privateDataWithBypass (true)).byte (0);
              return withPrivate (plugin, tree);
          } },
        { "an empty type name", Outcome::refused, std::nullopt,
          [withPrivate] (const Block& plugin, int) { return withPrivate (plugin, StateBytes().byte (0).count (0).count (0)); } },
    };
}

/** The form at about `bytes` (at least that many where it repeats anything). */
inline juce::MemoryBlock makeOfSize (const ComponentStateForm& form, const juce::MemoryBlock& pluginBlock, size_t bytes)
{
    constexpr int probe = 1000;
    const auto base = form.make (pluginBlock, 0).getSize();
    const auto grown = form.make (pluginBlock, probe).getSize();
    if (grown <= base || bytes <= base)
        return form.make (pluginBlock, 0);
    const auto perItem = (double) (grown - base) / probe;
    return form.make (pluginBlock, (int) std::ceil ((double) (bytes - base) / perItem));
}

// JUCE's hosting saves the component block in base64 in its own XML ("VST3PluginState")
// and hands it to IComponent::setState byte for byte.

/** The host state's "IComponent" block, or nothing. */
inline juce::MemoryBlock componentBlockOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock block;
    const auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (const auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr)
        block.fromBase64Encoding (component->getAllSubText());
    return block;
}

/** The host state with its "IComponent" block replaced. */
inline juce::MemoryBlock withComponentBlock (const juce::MemoryBlock& hostState, const juce::MemoryBlock& componentBlock)
{
    juce::MemoryBlock result;
    auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return result;
    component->deleteAllTextElements();
    component->addTextElement (componentBlock.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (*outer, result);
    return result;
}

/** The plug-in's own block at the start of a component block: JUCE's binary XML
    container ("VC2!", the text's length, the text, a zero byte). */
inline juce::MemoryBlock pluginBlockOf (const juce::MemoryBlock& componentBlock)
{
    if (componentBlock.getSize() < 9 || std::memcmp (componentBlock.getData(), "VC2!", 4) != 0)
        return {};
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (componentBlock.getData(), 4));
    return { componentBlock.getData(), juce::jmin (componentBlock.getSize(), length + 9) };
}

} // namespace zelvo::test
