/*
 * Tests a built QML plugin both as a raw shared library and as a QML import. initTestCase() loads
 * the library, from which metaData() and instance() then resolve the exported entry points;
 * metaDataSection() reads the file from disk instead. The other tests import the module through a
 * QQmlEngine and look at the value performanceOverlayEnabled and the registered meta types. The
 * PERFORMANCE_OVERLAY variable belongs to the whole process, so the overlay tests set or clear it
 * before they create an engine.
 */
#include <QtCore/QLibrary>
#include <QtCore/QPointer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest/QtTest>

#include <cstring>
#include <elf.h>
#include <memory>

namespace {

// The metadata block Qt's plugin loader reads: header, then a CBOR map.
QByteArray expectedMetaData()
{
    // Zero bytes are appended as char, because appending a C string would stop at them. The byte
    // before each of the three long strings is its length and must change with it: 0x28 is 40, for
    // the interface name.
    QByteArray b("QTMETADATA !");
    b += char(0x00); // format version
    b += char(0x05); // Qt 5
    b += char(0x0F); // .15
    b += char(0x00); // release build, no processor requirements
    b += char(0xBF); // map of indefinite length
    b += char(0x02);
    b += char(0x78);
    b += char(0x28);
    b += "org.qt-project.Qt.QQmlExtensionInterface";
    b += char(0x03);
    b += char(0x78);
    b += char(0x1E);
    b += "TalvorPerformanceMetricsPlugin";
    b += char(0x63);
    b += "uri";
    b += char(0x81);
    b += char(0x78);
    b += char(0x19);
    b += "Talvor.PerformanceMetrics";
    b += char(0xFF);
    return b;
}

// The contents of the named section of a 64-bit ELF file, or a null array.
QByteArray elfSection(const QString &fileName, const char *name)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    if (data.size() < int(sizeof(Elf64_Ehdr)))
        return {};
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(data.constData());
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return {};
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(data.constData() + header->e_shoff);
    // Sections refer to their names by offset into a string table, which is itself a section with
    // the index e_shstrndx, so the loop needs that table first.
    const char *names = data.constData() + sections[header->e_shstrndx].sh_offset;
    for (int i = 0; i < header->e_shnum; ++i) {
        if (std::strcmp(names + sections[i].sh_name, name) == 0)
            return data.mid(int(sections[i].sh_offset), int(sections[i].sh_size));
    }
    return {};
}

// Reads the flag through a fresh engine, so the caller has to set up the environment first. A
// failed import prints its errors and gives false as well.
bool overlayEnabledInNewEngine()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.15\n"
                      "import Talvor.PerformanceMetrics 1.0\n"
                      "QtObject { property bool enabled: performanceOverlayEnabled }\n",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
        qWarning() << component.errors();
        return false;
    }
    return object->property("enabled").toBool();
}

} // namespace

class tst_Plugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void metaData();
    void metaDataSection();
    void instance();
    void overlayEnabled_data();
    void overlayEnabled();
    void overlayEnabledPerEngine();
    void metaTypes();

private:
    QLibrary m_library;
};

void tst_Plugin::initTestCase()
{
    m_library.setFileName(QStringLiteral(TVX_PLUGIN_FILE));
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
}

void tst_Plugin::metaData()
{
    using QueryMetaData = const char *(*)();
    auto query = reinterpret_cast<QueryMetaData>(m_library.resolve("qt_plugin_query_metadata"));
    QVERIFY(query);
    const char *block = query();
    QCOMPARE(query(), block);
    const QByteArray expected = expectedMetaData();
    // Ties the length below to the hand-built block. It has to be given explicitly, since a zero
    // byte follows the 12-character header and a C string would end there.
    QCOMPARE(expected.size(), 126);
    QCOMPARE(QByteArray(block, 126).toHex(' '), expected.toHex(' '));
}

// The section must hold exactly the expected bytes, with nothing around them. If it is missing,
// elfSection() gives a null array, whose empty hex text fails the comparison.
void tst_Plugin::metaDataSection()
{
    QCOMPARE(elfSection(QStringLiteral(TVX_PLUGIN_FILE), ".qtmetadata").toHex(' '), expectedMetaData().toHex(' '));
}

// The entry point must hand out one object until that object is deleted, and then create another.
// QPointer shows the deletion by turning null.
void tst_Plugin::instance()
{
    using Instance = QObject *(*)();
    auto instance = reinterpret_cast<Instance>(m_library.resolve("qt_plugin_instance"));
    QVERIFY(instance);
    QPointer<QObject> first = instance();
    QVERIFY(first);
    QCOMPARE(instance(), first.data());
    QCOMPARE(first->metaObject()->className(), "TalvorPerformanceMetricsPlugin");
    QVERIFY(qobject_cast<QQmlExtensionPlugin *>(first.data()));
    QVERIFY(!first->parent());

    delete first.data();
    QVERIFY(!first);
    QPointer<QObject> second = instance();
    QVERIFY(second);
    QCOMPARE(instance(), second.data());
    QCOMPARE(second->metaObject()->className(), "TalvorPerformanceMetricsPlugin");
}

void tst_Plugin::overlayEnabled_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("unset") << false << QByteArray() << false;
    QTest::newRow("empty") << true << QByteArray() << false;
    // The text is not read as a boolean: 0 and false enable the overlay too, while an empty value
    // counts as unset.
    QTest::newRow("0") << true << QByteArray("0") << true;
    QTest::newRow("1") << true << QByteArray("1") << true;
    QTest::newRow("false") << true << QByteArray("false") << true;
}

void tst_Plugin::overlayEnabled()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(bool, enabled);

    // Each row puts the variable in its own state first, so a failed comparison, which returns
    // before the last qunsetenv(), does not disturb the next row.
    if (set)
        qputenv("PERFORMANCE_OVERLAY", value);
    else
        qunsetenv("PERFORMANCE_OVERLAY");
    QCOMPARE(overlayEnabledInNewEngine(), enabled);
    qunsetenv("PERFORMANCE_OVERLAY");
}

void tst_Plugin::overlayEnabledPerEngine()
{
    // The object outlives its component but must not outlive the engine, so each engine below is
    // declared before the objects created in it and is destroyed after them.
    auto importing = [](QQmlEngine &engine) {
        engine.addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
        auto component = std::make_unique<QQmlComponent>(&engine);
        component->setData("import QtQml 2.15\nimport Talvor.PerformanceMetrics 1.0\n"
                           "QtObject { property bool enabled: performanceOverlayEnabled }\n", QUrl());
        return std::unique_ptr<QObject>(component->create());
    };

    qunsetenv("PERFORMANCE_OVERLAY");
    QQmlEngine before;
    auto first = importing(before);
    QVERIFY(first);

    qputenv("PERFORMANCE_OVERLAY", "1");
    QQmlEngine after;
    auto second = importing(after);
    QVERIFY(second);
    qunsetenv("PERFORMANCE_OVERLAY");

    // Each engine keeps what the environment said when it was initialised.
    QCOMPARE(first->property("enabled").toBool(), false);
    QCOMPARE(second->property("enabled").toBool(), true);
    // A new import in the older engine must still give false; a value shared by the whole process
    // would now show the newer engine's true.
    auto third = importing(before);
    QVERIFY(third);
    QCOMPARE(third->property("enabled").toBool(), false);
}

void tst_Plugin::metaTypes()
{
    overlayEnabledInNewEngine(); // makes sure the module is loaded and registered
    for (const char *name : {"TVXRenderingTimes*", "TVXCpuUsage*", "TVXTextureFromImage*", "TVXGraphModel*",
                             "QQmlListProperty<TVXRenderingTimes>", "QQmlListProperty<TVXCpuUsage>",
                             "QQmlListProperty<TVXTextureFromImage>", "QQmlListProperty<TVXGraphModel>"}) {
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
    }
    // type() gives UnknownType for a name that was not registered, and this class must stay
    // unregistered.
    QCOMPARE(QMetaType::type("RenderTimer*"), int(QMetaType::UnknownType));
}

QTEST_MAIN(tst_Plugin)
#include "tst_plugin.moc"
