/*
 * Compares the text of plugins.qmltypes with live objects. create() makes an element through the
 * QML engine, its QMetaObject lists what the class really has, and component() cuts out the block
 * of text in which those names must appear. The comparison is a plain text search, so the spacing,
 * quoting and field order of the file matter. initTestCase() has to run first: it fills m_types,
 * which component() searches, and gives m_engine the import path that create() needs.
 */
#include <QtCore/QFile>
#include <QtCore/QMetaProperty>
#include <QtCore/QRegularExpression>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtTest/QtTest>

#include <memory>

// Checks the generated type descriptions against what the real plugin registers.
class tst_QmlTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void qmldirNamesTypeInfo();
    void elements_data();
    void elements();
    void graphModel();
    void timerTypeEnumeration();

private:
    // The text of the Component block describing `className`.
    QString component(const QString &className) const;
    std::unique_ptr<QObject> create(const QByteArray &element);

    QString m_types;
    QQmlEngine m_engine;
};

void tst_QmlTypes::initTestCase()
{
    QFile file(QStringLiteral(TVX_QML_IMPORT_DIR "/Talvor/PerformanceMetrics/plugins.qmltypes"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    m_types = QString::fromUtf8(file.readAll());
    QVERIFY(m_types.startsWith(QLatin1String("import QtQuick.tooling 1.2")));
    m_engine.addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
}

// The newline at the end of both strings makes them match up to the end of a line, so a longer
// module or file name does not pass.
void tst_QmlTypes::qmldirNamesTypeInfo()
{
    QFile qmldir(QStringLiteral(TVX_QML_IMPORT_DIR "/Talvor/PerformanceMetrics/qmldir"));
    QVERIFY(qmldir.open(QIODevice::ReadOnly));
    const QByteArray text = qmldir.readAll();
    QVERIFY(text.contains("module Talvor.PerformanceMetrics\n"));
    QVERIFY(text.contains("typeinfo plugins.qmltypes\n"));
}

// Finds the block by its exact first two lines, so the name must directly follow the opening
// brace. The block ends at the first closing brace indented by four spaces; braces of nested
// entries are indented deeper and do not match. An unknown class gives a null string, which the
// callers check for.
QString tst_QmlTypes::component(const QString &className) const
{
    const QString head = QStringLiteral("    Component {\n        name: \"%1\"\n").arg(className);
    const int start = m_types.indexOf(head);
    if (start < 0)
        return {};
    const int end = m_types.indexOf(QLatin1String("\n    }\n"), start);
    return m_types.mid(start, end - start);
}

// Returns null after printing the errors if the element can't be created. The object lives in
// m_engine and must be gone before the engine is.
std::unique_ptr<QObject> tst_QmlTypes::create(const QByteArray &element)
{
    QQmlComponent component(&m_engine);
    component.setData("import Talvor.PerformanceMetrics 1.0\n" + element + " {}\n", QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning() << component.errors();
    return object;
}

void tst_QmlTypes::elements_data()
{
    // The graph model is not listed here, as it has no element name to create it by; graphModel()
    // reaches it through a CpuUsage item.
    QTest::addColumn<QByteArray>("element");
    QTest::newRow("RenderingTimes") << QByteArray("RenderingTimes");
    QTest::newRow("CpuUsage") << QByteArray("CpuUsage");
    QTest::newRow("TextureFromImage") << QByteArray("TextureFromImage");
}

void tst_QmlTypes::elements()
{
    QFETCH(QByteArray, element);
    auto object = create(element);
    QVERIFY(object);
    const QMetaObject *meta = object->metaObject();
    const QString block = component(QString::fromLatin1(meta->className()));
    QVERIFY2(!block.isEmpty(), meta->className());

    QVERIFY(block.contains(QLatin1String("prototype: \"QQuickItem\"")));
    for (const char *version : {"0.1", "1.0"}) {
        const QString exported = QStringLiteral("\"Talvor.PerformanceMetrics/%1 %2\"")
                .arg(QString::fromLatin1(element), QLatin1String(version));
        QVERIFY2(block.contains(exported), qPrintable(exported));
    }
    // Starting at propertyOffset() leaves out inherited properties, which the block covers by
    // naming QQuickItem as its prototype.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString line = QStringLiteral("Property { name: \"%1\"").arg(QLatin1String(property.name()));
        QVERIFY2(block.contains(line), qPrintable(line));
        // The name is escaped because the line contains a brace, and [^\n]* keeps the match on
        // that line, so a read-only property further down does not count. The check works both
        // ways: a writable property marked read-only fails too.
        const QRegularExpression readonly(QRegularExpression::escape(line) + QLatin1String("[^\n]*isReadonly: true"));
        QCOMPARE(block.contains(readonly), !property.isWritable());
    }
    // Signals of their own beyond the properties' change signals.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal || method.name().endsWith("Changed"))
            continue;
        QVERIFY2(block.contains(QStringLiteral("name: \"%1\"").arg(QLatin1String(method.name()))), method.name());
        for (const QByteArray &parameter : method.parameterNames())
            QVERIFY2(block.contains(QStringLiteral("Parameter { name: \"%1\"").arg(QLatin1String(parameter))), parameter);
    }
}

void tst_QmlTypes::graphModel()
{
    auto item = create("CpuUsage");
    QVERIFY(item);
    QObject *model = item->property("graphModel").value<QObject *>();
    QVERIFY(model);
    const QString block = component(QLatin1String(model->metaObject()->className()));
    QVERIFY(!block.isEmpty());
    QVERIFY(!block.contains(QLatin1String("exports:"))); // no element name
    // qstrcmp() gives 0 for equal strings, so image is expected as QImage, and shift and
    // currentValue as int.
    for (const char *property : {"image", "shift", "currentValue"})
        QVERIFY(block.contains(QStringLiteral("Property { name: \"%1\"; type: \"%2\"; isReadonly: true }")
                               .arg(QLatin1String(property), QLatin1String(qstrcmp(property, "image") ? "int" : "QImage"))));
    // The brace right after the type rules out an isReadonly mark, so samples must be described as
    // writable.
    QVERIFY(block.contains(QLatin1String("Property { name: \"samples\"; type: \"int\" }")));
}

void tst_QmlTypes::timerTypeEnumeration()
{
    auto item = create("RenderingTimes");
    QVERIFY(item);
    const QMetaObject *meta = item->metaObject();
    // If the property is missing, the index is -1 and property() gives an invalid QMetaProperty,
    // which fails the isEnumType() check.
    const QMetaProperty timerType = meta->property(meta->indexOfProperty("timerType"));
    QVERIFY(timerType.isEnumType());
    const QMetaEnum enumeration = timerType.enumerator();

    const QString items = component(QLatin1String(meta->className()));
    QVERIFY(items.contains(QStringLiteral("Property { name: \"timerType\"; type: \"%1::%2\" }")
                           .arg(QLatin1String(enumeration.scope()), QLatin1String(enumeration.name()))));
    // The enumeration is described in the block of the class that declares it, which need not be
    // the item's own class, so it is looked up by scope.
    const QString block = component(QLatin1String(enumeration.scope()));
    QVERIFY2(!block.isEmpty(), enumeration.scope());
    QVERIFY(block.contains(QStringLiteral("name: \"%1\"").arg(QLatin1String(enumeration.name()))));
    for (int i = 0; i < enumeration.keyCount(); ++i) {
        // The number is compared along with the key: a key A with the value 2 needs the text "A":
        // 2.
        const QString entry = QStringLiteral("\"%1\": %2").arg(QLatin1String(enumeration.key(i))).arg(enumeration.value(i));
        QVERIFY2(block.contains(entry), qPrintable(entry));
    }
}

QTEST_MAIN(tst_QmlTypes)
#include "tst_qmltypes.moc"
