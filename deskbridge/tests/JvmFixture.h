// Test support of the bridge: one real JVM per test process (invocation API, -Xcheck:jni) with
// the shell's classes on the class path, static calls into the shell, and child runs of this
// test program with another class path.
#pragma once

#include "deskbridge/jni/JNIEnvWrapper.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>
#include <jni.h>
#include <vector>

// The class path of this process's JVM: $KS_CHILD_CLASSPATH in a child run, else the shell jar.
inline QByteArray TestClassPath()
{
    const QByteArray child = qgetenv("KS_CHILD_CLASSPATH");
    return child.isEmpty() ? QByteArray(KS_SHELL_JAR) : child;
}

// The JVM of the test process, created on first use and kept to the end (a JVM cannot be
// created twice in one process). Stored for the bridge as its VM.
inline JavaVM* TestJVM()
{
    static JavaVM* vm = [] {
        const QByteArray classPath = "-Djava.class.path=" + TestClassPath();
        std::vector<JavaVMOption> options(3);
        options[0].optionString = const_cast<char*>(classPath.constData());
        options[1].optionString = const_cast<char*>("-Xcheck:jni");
        options[2].optionString = const_cast<char*>("-Xrs");
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = jint(options.size());
        args.options = options.data();
        args.ignoreUnrecognized = JNI_FALSE;
        JavaVM* created = nullptr;
        JNIEnv* env = nullptr;
        if (JNI_CreateJavaVM(&created, reinterpret_cast<void**>(&env), &args) != JNI_OK)
            created = nullptr;
        SetStoredJavaVM(created);
        return created;
    }();
    return vm;
}

// The main thread's JNIEnv (the thread that created the JVM).
inline JNIEnv* TestEnv()
{
    JavaVM* vm = TestJVM();
    void* env = nullptr;
    if (!vm || vm->GetEnv(&env, JNI_VERSION_1_2) != JNI_OK)
        return nullptr;
    return static_cast<JNIEnv*>(env);
}

// Calls a static void method of a shell class with string, int or null arguments given as
// jvalues; fails the test on a Java exception.
inline void CallShellStatic(const char* AClass, const char* AName, const char* ASig, const std::vector<jvalue>& AArgs)
{
    JNIEnv* env = TestEnv();
    ASSERT_NE(env, nullptr);
    jclass cls = env->FindClass(AClass);
    ASSERT_NE(cls, nullptr) << AClass;
    jmethodID method = env->GetStaticMethodID(cls, AName, ASig);
    ASSERT_NE(method, nullptr) << AName;
    env->CallStaticVoidMethodA(cls, method, AArgs.data());
    const bool failed = env->ExceptionCheck();
    if (failed) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    env->DeleteLocalRef(cls);
    ASSERT_FALSE(failed) << AName;
}

// A Java string of exact text (a local reference of the main thread).
inline jstring JavaText(const QString& AText)
{
    return TestEnv()->NewString(reinterpret_cast<const jchar*>(AText.utf16()), jsize(AText.size()));
}

// A child process's exit code (-1 when it crashed or was killed) and its merged output.
struct TChildRun {
    int ExitCode = -1;
    QString Output;
};
// Waits for a started child (killed after five minutes) and collects what it left.
inline TChildRun FinishChild(QProcess& AProcess)
{
    TChildRun run;
    if (!AProcess.waitForFinished(300000)) {
        AProcess.kill();
        AProcess.waitForFinished();
    }
    run.ExitCode = AProcess.exitStatus() == QProcess::NormalExit ? AProcess.exitCode() : -1;
    run.Output = QString::fromUtf8(AProcess.readAll());
    return run;
}
// Runs this test program again with AFilter and the extra environment.
inline TChildRun RunChild(const QString& AFilter, const QStringList& AEnvironment)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& item : AEnvironment)
        environment.insert(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + AFilter});
    return FinishChild(process);
}

// True inside a child run (tests that start children skip themselves there).
inline bool InChildRun() { return !qEnvironmentVariableIsEmpty("KS_CHILD_RUN"); }

// The shell's application class; its static setters fill the client-object registries the bridge
// reads (setClobj, setClobjProp, setClobjFailure).
inline constexpr char ShellAppClass[] = "com/zevcom/client/swt/rcp/JNIAppImpl";

inline void SetClobj(const QString& AName, int AKind, const QString& ADescriptor)
{
    jstring name = JavaText(AName), descriptor = JavaText(ADescriptor);
    jvalue args[3];
    args[0].l = name;
    args[1].i = AKind;
    args[2].l = descriptor;
    CallShellStatic(ShellAppClass, "setClobj", "(Ljava/lang/String;ILjava/lang/String;)V", {args[0], args[1], args[2]});
    TestEnv()->DeleteLocalRef(name);
    TestEnv()->DeleteLocalRef(descriptor);
}

inline void SetClobjProp(const QString& AName, const QString& AProperty, const QString& AValue)
{
    jstring name = JavaText(AName), property = JavaText(AProperty), value = JavaText(AValue);
    jvalue args[3];
    args[0].l = name;
    args[1].l = property;
    args[2].l = value;
    CallShellStatic(ShellAppClass, "setClobjProp", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", {args[0], args[1], args[2]});
    for (jstring s : {name, property, value})
        TestEnv()->DeleteLocalRef(s);
}

inline void SetClobjFailure(const QString& AName, int AKind, const QString& AMessage)
{
    jstring name = JavaText(AName), message = JavaText(AMessage);
    jvalue args[3];
    args[0].l = name;
    args[1].i = AKind;
    args[2].l = message;
    CallShellStatic(ShellAppClass, "setClobjFailure", "(Ljava/lang/String;ILjava/lang/String;)V", {args[0], args[1], args[2]});
    TestEnv()->DeleteLocalRef(name);
    TestEnv()->DeleteLocalRef(message);
}

// Points the shell's server access at the server AURL with the session value ASession.
inline void ConnectShell(const QString& AURL, const QString& ASession)
{
    jstring url = JavaText(AURL), session = JavaText(ASession);
    jvalue args[2];
    args[0].l = url;
    args[1].l = session;
    CallShellStatic("com/zevcom/client/swt/rcp/invocation/RcpIntfMethodsImpl", "connect",
                    "(Ljava/lang/String;Ljava/lang/String;)V", {args[0], args[1]});
    TestEnv()->DeleteLocalRef(url);
    TestEnv()->DeleteLocalRef(session);
}
