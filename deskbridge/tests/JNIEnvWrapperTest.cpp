// The JNI wrapper in a real JVM: argument packing of every kind, exact text both ways, and Java
// exceptions turned into errors.
#include "deskbridge/tests/JvmFixture.h"
#include "platform/tests/TestSupport.h"

#include <cstring>

namespace {

// Cyrillic, a character outside the BMP (a surrogate pair) and an embedded NUL: exact only when
// the text travels as UTF-16 (or properly modified UTF-8).
const QString HardText = QStringLiteral("Ёжик в тумане ") + QString::fromUcs4(U"\U0001F600") + QChar(0) + QStringLiteral("конец");

// Gives each test a wrapper of its own over the JVM environment that TestEnv returns. The tests
// also call that environment directly where a result has to be checked without relying on the
// wrapper.
class JNIEnvWrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use FEnv
        // without a null check.
        ASSERT_NE(TestEnv(), nullptr) << "no JVM";
        FEnv = std::make_unique<TJNIEnv>(TestEnv());
    }
    void TearDown() override
    {
        // TearDown runs even after SetUp has failed, and FEnv is null then.
        if (FEnv)
            FEnv->ReleasePackedArguments();
    }
    std::unique_ptr<TJNIEnv> FEnv;
};

TEST_F(JNIEnvWrapper, VersionIsSplitIntoMajorAndMinor)
{
    EXPECT_EQ(FEnv->Version(), TestEnv()->GetVersion());
    // A JNI version holds the major number in its high 16 bits and the minor in the low 16:
    // 0x00010008 splits into 1 and 8.
    EXPECT_EQ(FEnv->MajorVersion(), FEnv->Version() >> 16);
    EXPECT_EQ(FEnv->MinorVersion(), FEnv->Version() % 65536);
    EXPECT_GE(FEnv->MajorVersion(), 1);
}

TEST_F(JNIEnvWrapper, PacksEverySupportedKind)
{
    int object = 0;
    // The address of a local int stands in for both pointer kinds. That is enough because these
    // arguments are only packed and compared, never passed to a Java method.
    FEnv->PackArguments({TVarRec::Integer(-7), TVarRec::Boolean(true), TVarRec::Float(2.5),
                         TVarRec::PointerValue(&object), TVarRec::Object(reinterpret_cast<jobject>(&object)),
                         TVarRec::Char16(u'Ж'), TVarRec::AnsiString(HardText), TVarRec::Int64(Q_INT64_C(0x1122334455667788))});
    const TJValueArray& args = FEnv->ArgumentBuffer();
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0].i, -7);
    EXPECT_EQ(args[1].z, JNI_TRUE);
    EXPECT_EQ(args[2].d, 2.5);
    EXPECT_EQ(args[3].l, reinterpret_cast<jobject>(&object));
    EXPECT_EQ(args[4].l, reinterpret_cast<jobject>(&object));
    EXPECT_EQ(args[5].c, jchar(u'Ж'));
    // Asserted first because ReadWideText turns null into empty text, which would hide that no
    // Java string was made.
    ASSERT_NE(args[6].l, nullptr);
    EXPECT_EQ(FEnv->ReadWideText(static_cast<jstring>(args[6].l)), HardText);
    EXPECT_EQ(args[7].j, Q_INT64_C(0x1122334455667788));
}

// A jvalue is a union of eight bytes, of which an Integer writes four. With the low bytes first,
// 0x1122334455667788 followed by 5 leaves 0x1122334400000005. The expected value is built through
// the same union, so the test does not depend on the byte order.
TEST_F(JNIEnvWrapper, ElementBytesAKindDoesNotWriteKeepTheirContent)
{
    FEnv->PackArguments({TVarRec::Int64(Q_INT64_C(0x1122334455667788))});
    FEnv->PackArguments({TVarRec::Integer(5)});
    jvalue expected;
    expected.j = Q_INT64_C(0x1122334455667788);
    expected.i = 5;
    EXPECT_EQ(FEnv->ArgumentBuffer()[0].j, expected.j);
    // An empty list empties the buffer instead of leaving the previous arguments in it.
    FEnv->PackArguments({});
    EXPECT_TRUE(FEnv->ArgumentBuffer().empty());
}

TEST_F(JNIEnvWrapper, RefusesKindsWithoutJniFormBeforeAnyJavaCall)
{
    for (TVarKind kind : {vtChar, vtString, vtPChar, vtClass, vtPWideChar, vtCurrency, vtVariant, vtInterface, vtWideString}) {
        // A known buffer of one element: if the refused list of three were packed even in part,
        // the size or the value 1 would change.
        FEnv->PackArguments({TVarRec::Integer(1)});
        try {
            // The string before the refused value would be the first Java call.
            FEnv->PackArguments({TVarRec::AnsiString(QStringLiteral("раньше")), TVarRec::OfKind(kind), TVarRec::Integer(2)});
            ADD_FAILURE() << "kind " << int(kind) << " was packed";
        } catch (const EJNIError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Unsupported variant argument")) << int(kind);
        }
        // Nothing was packed: the buffer is the previous one.
        ASSERT_EQ(FEnv->ArgumentBuffer().size(), 1u) << int(kind);
        EXPECT_EQ(FEnv->ArgumentBuffer()[0].i, 1) << int(kind);
    }
}

TEST_F(JNIEnvWrapper, NullStringsReadAsEmptyText)
{
    // QString compares null and empty text as equal, so these checks accept either.
    EXPECT_EQ(FEnv->ReadUtfText(nullptr), QString());
    EXPECT_EQ(FEnv->ReadWideText(nullptr), QString());
    EXPECT_TRUE(FEnv->StringArrayToVariant(nullptr).toList().isEmpty());
}

TEST_F(JNIEnvWrapper, TextRoundTripsExactlyBothWays)
{
    jstring text = FEnv->NewStringUTF(HardText);
    // Java's length and QString::size both count UTF-16 units, so the surrogate pair counts as two
    // and the NUL as one on both sides. Asking the JVM directly keeps the wrapper's own readers
    // out of this check.
    EXPECT_EQ(TestEnv()->GetStringLength(text), HardText.size());
    EXPECT_EQ(FEnv->ReadUtfText(text), HardText);
    EXPECT_EQ(FEnv->ReadWideText(text), HardText);
    FEnv->DeleteLocalRef(text);
}

TEST_F(JNIEnvWrapper, StringArrayBecomesListIndexForIndex)
{
    jclass stringClass = FEnv->FindClass("java/lang/String");
    jobjectArray array = FEnv->NewObjectArray(3, stringClass, nullptr);
    jstring first = FEnv->NewStringUTF(QStringLiteral("Первый"));
    jstring third = FEnv->NewStringUTF(HardText);
    // Index 1 keeps the null given to NewObjectArray. It must come back as an empty entry; were it
    // dropped, the third text would move to index 1.
    FEnv->SetObjectArrayElement(array, 0, first);
    FEnv->SetObjectArrayElement(array, 2, third);
    EXPECT_EQ(FEnv->StringArrayToVariant(array).toList(), (QVariantList{QStringLiteral("Первый"), QString(), HardText}));
    for (jobject local : {jobject(first), jobject(third), jobject(array), jobject(stringClass)})
        FEnv->DeleteLocalRef(local);
}

TEST_F(JNIEnvWrapper, TypedCallsReachJava)
{
    // The signature picks the overload of valueOf, and the argument's kind must match it: JNI
    // reads the union member the signature names, whatever was written.
    jclass stringClass = FEnv->FindClass("java/lang/String");
    jmethodID valueOfInt = FEnv->GetStaticMethodID(stringClass, "valueOf", "(I)Ljava/lang/String;");
    jmethodID valueOfLong = FEnv->GetStaticMethodID(stringClass, "valueOf", "(J)Ljava/lang/String;");
    jmethodID valueOfChar = FEnv->GetStaticMethodID(stringClass, "valueOf", "(C)Ljava/lang/String;");
    auto text = [&](jmethodID AMethod, const TVarRec& AArg) {
        auto result = static_cast<jstring>(FEnv->CallStaticObjectMethod(stringClass, AMethod, {AArg}));
        // Checked before the result is read, since most JNI functions must not be called while an
        // exception is pending.
        FEnv->CheckJavaException();
        const QString value = FEnv->ReadWideText(result);
        FEnv->DeleteLocalRef(result);
        return value;
    };
    EXPECT_EQ(text(valueOfInt, TVarRec::Integer(-42)), QStringLiteral("-42"));
    // The value needs more than 32 bits; cut to an int it would read 410065408.
    EXPECT_EQ(text(valueOfLong, TVarRec::Int64(Q_INT64_C(9000000000))), QStringLiteral("9000000000"));
    EXPECT_EQ(text(valueOfChar, TVarRec::Char16(u'Щ')), QStringLiteral("Щ"));

    // An instance method with an ANSI string argument: "Ёж".concat(HardText).
    jstring prefix = FEnv->NewStringUTF(QStringLiteral("Ёж"));
    jmethodID concat = FEnv->GetMethodID(stringClass, "concat", "(Ljava/lang/String;)Ljava/lang/String;");
    auto joined = static_cast<jstring>(FEnv->CallObjectMethod(prefix, concat, {TVarRec::AnsiString(HardText)}));
    FEnv->CheckJavaException();
    EXPECT_EQ(FEnv->ReadUtfText(joined), QStringLiteral("Ёж") + HardText);
    FEnv->DeleteLocalRef(joined);
    FEnv->DeleteLocalRef(prefix);

    jclass integerClass = FEnv->FindClass("java/lang/Integer");
    jmethodID parseInt = FEnv->GetStaticMethodID(integerClass, "parseInt", "(Ljava/lang/String;)I");
    EXPECT_EQ(FEnv->CallStaticIntMethod(integerClass, parseInt, {TVarRec::AnsiString(QStringLiteral("1234"))}), 1234);
    FEnv->CheckJavaException();
    FEnv->DeleteLocalRef(integerClass);
    FEnv->DeleteLocalRef(stringClass);
}

TEST_F(JNIEnvWrapper, JavaExceptionBecomesErrorWithClassAndMessage)
{
    jclass integerClass = FEnv->FindClass("java/lang/Integer");
    jmethodID parseInt = FEnv->GetStaticMethodID(integerClass, "parseInt", "(Ljava/lang/String;)I");
    // The returned number means nothing when parseInt throws, so it is ignored; the exception
    // stays pending in the JVM until CheckJavaException picks it up.
    FEnv->CallStaticIntMethod(integerClass, parseInt, {TVarRec::AnsiString(QStringLiteral("Ж"))});
    try {
        FEnv->CheckJavaException();
        ADD_FAILURE() << "no error";
    } catch (const EJNIError& e) {
        // Carriage returns separate the fixed heading, the Java class name and the exception's own
        // message.
        EXPECT_EQ(e.Message(), QStringLiteral("A Java exception occurred\rjava.lang.NumberFormatException\rFor input string: \"Ж\""));
    }
    EXPECT_FALSE(TestEnv()->ExceptionCheck()) << "the exception stays pending";
    FEnv->DeleteLocalRef(integerClass);
}

TEST_F(JNIEnvWrapper, JavaExceptionWithoutMessageEndsAfterClassName)
{
    jclass cls = FEnv->FindClass("java/lang/IllegalStateException");
    jmethodID constructor = FEnv->GetMethodID(cls, "<init>", "()V");
    // The constructor takes no arguments, so there is no argument array to pass.
    auto error = static_cast<jthrowable>(FEnv->NewObjectA(cls, constructor, nullptr));
    // Throw only marks the exception as pending; the C++ code runs on to the check below.
    TestEnv()->Throw(error);
    try {
        FEnv->CheckJavaException();
        ADD_FAILURE() << "no error";
    } catch (const EJNIError& e) {
        // The separator after the class name stays even though no message follows it.
        EXPECT_EQ(e.Message(), QStringLiteral("A Java exception occurred\rjava.lang.IllegalStateException\r"));
    }
    FEnv->DeleteLocalRef(error);
    FEnv->DeleteLocalRef(cls);
    // With nothing pending the check is silent, which also shows that the first call cleared the
    // exception.
    EXPECT_NO_THROW(FEnv->CheckJavaException());
}

} // namespace
