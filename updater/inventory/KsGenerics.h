// TStringList<T>: a list of strings, each carrying one object of type T that the list owns.
#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <vector>

// Keys compare without regard to case (Unicode case folding, Cyrillic included) by the locale's
// collation; two keys that collate alike but fold differently are ordered by code points, so the
// order is total and Sort and Find agree on it. With CaseSensitive set, case counts.
//
// While Sorted is set, Add inserts at the sorted place and, under Duplicates = dupIgnore, an
// existing key makes Add return the existing index without adding anything (the object passed
// in is freed). When Sorted is clear, Add appends; Sort sorts once and Find uses binary search
// only after the list has been sorted by that same comparison.
template <typename T>
class TStringList {
public:
    enum TDuplicates { dupAccept, dupIgnore };

    TStringList() = default;
    virtual ~TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    int Count() const { return int(FItems.size()); }
    const QString& Strings(int AIndex) const { return FItems.at(size_t(AIndex)).Text; }
    // The item's text as the list compares it: case-folded unless CaseSensitive is set.
    const QString& Keys(int AIndex) const { return FItems.at(size_t(AIndex)).Key; }
    T* Data(int AIndex) const { return FItems.at(size_t(AIndex)).Object.get(); }
    // Replaces (and frees) the object of an item.
    void SetData(int AIndex, std::unique_ptr<T> AData) { FItems.at(size_t(AIndex)).Object = std::move(AData); }
    // Hands the object of an item over to the caller, leaving the item without one.
    std::unique_ptr<T> TakeData(int AIndex) { return std::move(FItems.at(size_t(AIndex)).Object); }

    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool AValue)
    {
        if (AValue == FCaseSensitive)
            return;
        FCaseSensitive = AValue;
        for (auto& item : FItems)
            item.Key = MakeKey(item.Text);
        if (FSorted)
            Sort();
    }
    bool Sorted() const { return FSorted; }
    void SetSorted(bool AValue)
    {
        if (AValue && !FSorted)
            Sort();
        FSorted = AValue;
    }
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }

    // Appends (or, when Sorted, inserts in order) and returns the item's index.
    int AddData(const QString& AString, std::unique_ptr<T> AData)
    {
        TItem item{AString, MakeKey(AString), std::move(AData)};
        if (!FSorted) {
            FItems.push_back(std::move(item));
            FIsSortedNow = false;
            return Count() - 1;
        }
        int index = 0;
        if (FindKey(item.Key, item.Text, index) && FDuplicates == dupIgnore)
            return index;
        FItems.insert(FItems.begin() + index, std::move(item));
        return index;
    }
    int Add(const QString& AString) { return AddData(AString, nullptr); }

    // Linear search by object identity; -1 when absent.
    int IndexOfData(const T* AData) const
    {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i].Object.get() == AData)
                return int(i);
        return -1;
    }

    // Index of a key: binary search when the list is sorted, linear otherwise; -1 when absent.
    int IndexOf(const QString& AString) const
    {
        const QString key = MakeKey(AString);
        if (FSorted || FIsSortedNow) {
            int index = 0;
            return FindKey(key, AString, index) ? index : -1;
        }
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i].Key == key)
                return int(i);
        return -1;
    }

    // Binary search of a sorted list. True when found; AIndex receives the first matching
    // index, or the place where the key would be inserted.
    bool Find(const QString& AString, int& AIndex) const { return FindKey(MakeKey(AString), AString, AIndex); }

    void Delete(int AIndex) { FItems.erase(FItems.begin() + AIndex); }
    void Clear()
    {
        FItems.clear();
        FIsSortedNow = true;
    }
    void Sort()
    {
        std::stable_sort(FItems.begin(), FItems.end(),
                         [this](const TItem& a, const TItem& b) { return CompareKeys(a.Key, b.Key) < 0; });
        FIsSortedNow = true;
    }
    QStringList Texts() const
    {
        QStringList result;
        result.reserve(Count());
        for (const auto& item : FItems)
            result << item.Text;
        return result;
    }

    // The comparison that orders the list and that Find relies on: <0, 0, >0.
    int CompareStrings(const QString& A, const QString& B) const { return CompareKeys(MakeKey(A), MakeKey(B)); }

    // The same comparison of two keys as Keys gives them (already folded when case is ignored).
    static int CompareKeys(const QString& A, const QString& B)
    {
        if (A == B)
            return 0;
        const int byLocale = QString::localeAwareCompare(A, B);
        if (byLocale != 0)
            return byLocale;
        return QString::compare(A, B, Qt::CaseSensitive);
    }

private:
    struct TItem {
        QString Text;
        QString Key; // the text case-folded (unless case-sensitive): what ordering and equality use
        std::unique_ptr<T> Object;
    };

    QString MakeKey(const QString& AString) const { return FCaseSensitive ? AString : AString.toCaseFolded(); }

    bool FindKey(const QString& AKey, const QString& /*AText*/, int& AIndex) const
    {
        int lo = 0;
        int hi = Count() - 1;
        bool found = false;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const int c = CompareKeys(FItems[size_t(mid)].Key, AKey);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                if (c == 0)
                    found = true;
            }
        }
        AIndex = lo;
        return found;
    }

    std::vector<TItem> FItems;
    bool FCaseSensitive = false;
    bool FSorted = false;
    bool FIsSortedNow = true;
    TDuplicates FDuplicates = dupIgnore;
};
