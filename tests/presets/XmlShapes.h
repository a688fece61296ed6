#pragma once

// Documents of a chosen size in the shapes that cost a careless XML reader more than
// their size: one long value or text behind a character reference the reader rewrites,
// many such references, many attributes on one element, many elements, many CDATA
// sections, comments splitting text, a long number. Each is a preset the engine
// accepts (the root is the state's type), so every step from the bytes to the restored
// state runs. Shared by the tests that compare the cost at two sizes and the benchmark
// that compares each shape with a plain document of the same size, with the heap setting
// and the clock below, so that both measure the same thing.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <string>
#include <vector>

namespace zelvo::test
{
struct XmlShape
{
    const char* name;
    /** A document of about the given number of bytes (never more). */
    std::string (*make) (size_t bytes);
};

namespace xmlshapes
{
inline std::string fill (std::string head, const std::string& piece, const std::string& tail, size_t bytes)
{
    const auto room = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
    head.reserve (bytes);
    for (size_t used = 0; used + piece.size() <= room; used += piece.size())
        head += piece;
    return head + tail;
}

/** count elements or attributes (each about bytes / count long) within the limit. */
inline size_t countFor (size_t bytes, size_t each, size_t limit) { return std::max<size_t> (1, std::min (limit, bytes / each)); }
} // namespace xmlshapes

/** The baseline: one long attribute value, nothing to rewrite. The long values are in an
    attribute of no meaning to the program, which a preset load keeps (it replaces the
    preset's name), so that both paths carry them into the state. */
inline std::string plainDocument (size_t bytes)
{
    return xmlshapes::fill ("<Vantorel note=\"", "A", "\"/>", bytes);
}

/** A size at which a restore or preset load accepts every shape: the state's own save,
    with what the restore and the program add (about 40 KB at their widest) and a preset
    file's line breaks, must stay inside the 1 MB limit of outside XML. */
constexpr size_t largestRestoredBytes = 960 * 1000;

inline const std::vector<XmlShape>& worstXmlShapes()
{
    using namespace xmlshapes;
    static const std::vector<XmlShape> shapes {
        { "long value after one reference",
          [] (size_t n) { return fill ("<Vantorel note=\"&#1;", "A", "\"/>", n); } },
        { "long text after one reference",
          [] (size_t n) { return fill ("<Vantorel>&#1;", "A", "</Vantorel>", n); } },
        { "references in a value",
          [] (size_t n) { return fill ("<Vantorel note=\"", "&#1;", "\"/>", n); } },
        { "references in text",
          [] (size_t n) { return fill ("<Vantorel>", "&#31;", "</Vantorel>", n); } },
        { "zero-padded references",
          [] (size_t n) { return fill ("<Vantorel note=\"", "&#x0000000010FFFF;", "\"/>", n); } },
        { "many attributes on each element",
          [] (size_t n)
          {
              // About as many as a restore takes at 1 MB, with room for what it adds
              // and for a preset file's line breaks before each of them (7,000 of 128
              // bytes, 1,000 on each of seven elements), fewer below.
              const auto count = countFor (n, 128, 7000);
              std::string text = "<Vantorel";
              text.reserve (n);
              for (size_t i = 0; i < count; ++i)
              {
                  if (i > 0 && i % 1000 == 0)
                      text += i == 1000 ? "><a" : "/><a";
                  auto attribute = " a" + std::to_string (i) + "=\"";
                  attribute += std::string (128 - attribute.size() - 1, 'x') + "\"";
                  text += attribute;
              }
              return text + (count > 1000 ? "/></Vantorel>" : "/>");
          } },
        { "many elements",
          [] (size_t n)
          {
              // 4,095 PARAM children of 256 bytes at 1 MB.
              const auto count = countFor (n, 256, 4095);
              std::string text = "<Vantorel>";
              text.reserve (n);
              for (size_t i = 0; i < count; ++i)
              {
                  // Two attributes each: 8,190 of the 8,192 allowed.
                  auto element = "<PARAM value=\"0.5\" id=\"p" + std::to_string (i) + "-";
                  element += std::string (256 - element.size() - 3, 'x') + "\"/>";
                  text += element;
              }
              return text + "</Vantorel>";
          } },
        { "many CDATA sections",
          [] (size_t n) { return fill ("<Vantorel>", "<![CDATA[&#1;]]>", "</Vantorel>", n); } },
        { "comments splitting text",
          [] (size_t n) { return fill ("<Vantorel>&#1;", "x<!---->", "</Vantorel>", n); } },
        { "long parameter value",
          [] (size_t n) { return fill ("<Vantorel><PARAM id=\"amp gain\" value=\"0.", "5", "\"/></Vantorel>", n); } },
    };
    return shapes;
}

/** Large buffers kept in the heap, as small ones are: glibc hands each buffer of 128 KB or
    more to the system when it is freed and takes fresh pages for the next, a page fault
    per 4 KB (microseconds each in a virtual machine) that a 100 KB document never pays.
    With this, the two sizes differ only in the work done per byte. */
inline void keepLargeBuffersInTheHeap()
{
    mallopt (M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt (M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

/** CPU time of the calling thread so far: what other processes on a busy machine take
    is not counted, only waiting for the processor is not either. */
inline double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

/** The least thread CPU time of each of two documents over a few runs, taken in turn:
    interruptions and cache misses only ever add time. */
struct CostOfTwo
{
    double small = 1.0e300, large = 1.0e300;
    double ratio() const { return large / small; }
};

template <typename Run>
CostOfTwo leastCostOfTwo (const std::string& small, const std::string& large, Run&& run, int runs = 5)
{
    CostOfTwo cost;
    for (int i = 0; i < runs; ++i)
        for (const auto* document : { &small, &large })
        {
            const auto start = threadCpuSeconds();
            run (*document);
            const auto seconds = threadCpuSeconds() - start;
            auto& least = document == &small ? cost.small : cost.large;
            least = std::min (least, seconds);
        }
    return cost;
}
} // namespace zelvo::test
