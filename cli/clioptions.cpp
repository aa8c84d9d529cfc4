#include "cli/clioptions.h"

#include "tls/tlscontext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cmath>

namespace {

// The stop rule's default limit as the help shows it and the parser reads it
// back ("200MiB"): written from the rule's own number, so the two never part.
QString DefaultLimitText()
{
    return QStringLiteral("%1MiB").arg(TStopRule::DefaultLimitBytes / (1024 * 1024));
}

// A day: longer is a typo, and the tick counter must not wrap within one test.
const double MaxDurationSeconds = 86400;

TCliParse UsageError(const QString &Text)
{
    TCliParse Result;
    Result.Outcome = TCliParse::TOutcome::UsageError;
    Result.Text = Text;
    return Result;
}

std::optional<TCliOptions::TFormat> FormatNamed(const QString &Name)
{
    if (Name == QLatin1String("text"))
        return TCliOptions::TFormat::Text;
    if (Name == QLatin1String("json"))
        return TCliOptions::TFormat::Json;
    if (Name == QLatin1String("csv"))
        return TCliOptions::TFormat::Csv;
    return std::nullopt;
}

QCommandLineOption FormatOption()
{
    return QCommandLineOption(QStringLiteral("format"), QStringLiteral("Formato da saída: text, json ou csv (text)."),
                              QStringLiteral("FORMAT"), QStringLiteral("text"));
}

TCliParse HelpOrVersion(const QCommandLineParser &Parser, const QCommandLineOption &Help,
                        const QCommandLineOption &Version)
{
    TCliParse Result;
    Result.Outcome = TCliParse::TOutcome::Print;
    if (Parser.isSet(Help))
        Result.Text = Parser.helpText();
    else if (Parser.isSet(Version))
        Result.Text = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n';
    else
        Result.Outcome = TCliParse::TOutcome::Run;
    return Result;
}

// quindral-cli history [--format text|json|csv] [--limit N] [--server HOST] [--export FILE.csv]
TCliParse ParseHistoryCommandLine(const QStringList &Arguments)
{
    QCommandLineParser Parser;
    Parser.setApplicationDescription(QStringLiteral("Mostra os testes guardados no histórico, do mais recente ao mais antigo."));
    const QCommandLineOption Help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Mostra esta ajuda."));
    const QCommandLineOption Version(QStringLiteral("version"), QStringLiteral("Mostra a versão."));
    const QCommandLineOption Format = FormatOption();
    const QCommandLineOption Limit(QStringLiteral("limit"), QStringLiteral("Só os N testes mais recentes."),
                                   QStringLiteral("N"));
    const QCommandLineOption Server(QStringLiteral("server"), QStringLiteral("Só os testes do servidor HOST."),
                                    QStringLiteral("HOST"));
    const QCommandLineOption Export(QStringLiteral("export"), QStringLiteral("Escreve os testes em FILE, em CSV."),
                                    QStringLiteral("FILE"));
    Parser.addOptions({Help, Version, Format, Limit, Server, Export});
    Parser.addPositionalArgument(QStringLiteral("history"), QStringLiteral("Lista o histórico."));
    if (!Parser.parse(Arguments))
        return UsageError(Parser.errorText());
    if (TCliParse Printed = HelpOrVersion(Parser, Help, Version); Printed.Outcome == TCliParse::TOutcome::Print)
        return Printed;
    if (Parser.positionalArguments() != QStringList{QStringLiteral("history")})
        return UsageError(QStringLiteral("history não leva endereço."));

    TCliParse Result;
    Result.Outcome = TCliParse::TOutcome::History;
    THistoryOptions &Options = Result.History;
    const std::optional<TCliOptions::TFormat> Chosen = FormatNamed(Parser.value(Format));
    if (!Chosen)
        return UsageError(QStringLiteral("Formato inválido: %1 (text, json ou csv)").arg(Parser.value(Format)));
    Options.Format = *Chosen;
    if (Parser.isSet(Limit)) {
        bool Ok = false;
        Options.Limit = Parser.value(Limit).toInt(&Ok);
        if (!Ok || Options.Limit < 1)
            return UsageError(QStringLiteral("Limite inválido: %1").arg(Parser.value(Limit)));
    }
    Options.Server = Parser.value(Server);
    Options.ExportPath = Parser.value(Export);
    if (Parser.isSet(Export) && Options.ExportPath.isEmpty())
        return UsageError(QStringLiteral("--export precisa de um ficheiro."));
    return Result;
}

} // namespace

std::optional<uint64_t> ParseByteSize(const QString &Text)
{
    static const QRegularExpression Pattern(
        QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)(?:([kKmMgG])(i)?)?[bB]?$"));
    const QRegularExpressionMatch Match = Pattern.match(Text);
    if (!Match.hasMatch())
        return std::nullopt;
    const QString Digits = Match.captured(1);
    const QString Unit = Match.captured(2).toUpper();
    const bool Binary = !Match.captured(3).isEmpty();
    long double Multiplier = 1;
    if (!Unit.isEmpty()) {
        const int Power = Unit == QLatin1String("K") ? 1 : Unit == QLatin1String("M") ? 2 : 3;
        Multiplier = std::pow(Binary ? 1024.0L : 1000.0L, Power);
    } else if (Digits.contains(u'.')) {
        return std::nullopt; // a fraction of a byte
    }
    const long double Value = std::strtold(Digits.toLatin1().constData(), nullptr) * Multiplier;
    if (!(Value >= 1) || Value >= 9223372036854775808.0L)
        return std::nullopt;
    return uint64_t(std::llround(Value));
}

TCliParse ParseCommandLine(const QStringList &Arguments)
{
    // "history" as the first word is a command of its own, with its own options.
    if (Arguments.size() > 1 && Arguments[1] == QLatin1String("history"))
        return ParseHistoryCommandLine(Arguments);
    QCommandLineParser Parser;
    Parser.setApplicationDescription(QStringLiteral(
        "Mede a velocidade de descarga de um ficheiro num servidor FTP, HTTP ou HTTPS com várias ligações simultâneas."));
    const QCommandLineOption Help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Mostra esta ajuda."));
    const QCommandLineOption Version(QStringLiteral("version"), QStringLiteral("Mostra a versão."));
    const QCommandLineOption Connections({QStringLiteral("n"), QStringLiteral("connections")},
                                         QStringLiteral("Número de ligações simultâneas, de %1 a %2 (%3).")
                                             .arg(TConnectionCount::Min)
                                             .arg(TConnectionCount::Max)
                                             .arg(TConnectionCount::Default),
                                         QStringLiteral("N"), QString::number(TConnectionCount::Default));
    const QString DefaultLimit = DefaultLimitText();
    const QCommandLineOption Limit(QStringLiteral("limit"),
                                   QStringLiteral("Pára depois de SIZE bytes (%1 sem --duration nem "
                                                  "--until-stable); aceita K, M, G (1000) e Ki, Mi, Gi (1024).")
                                       .arg(DefaultLimit),
                                   QStringLiteral("SIZE"), DefaultLimit);
    const QCommandLineOption Duration(QStringLiteral("duration"),
                                      QStringLiteral("Pára depois de SECONDS segundos."), QStringLiteral("SECONDS"));
    const QCommandLineOption UntilStable(
        QStringLiteral("until-stable"),
        QStringLiteral("Pára quando a velocidade estabilizar (quatro segundos seguidos a menos de 5% da "
                       "média deles, depois do aquecimento), ou ao fim de 30 segundos."));
    const QCommandLineOption Active(QStringLiteral("active"),
                                    QStringLiteral("Modo activo (PORT) em vez de passivo (PASV)."));
    const QCommandLineOption Format = FormatOption();
    const QCommandLineOption Log(QStringLiteral("log"), QStringLiteral("Escreve o registo do protocolo em stderr."));
    const QCommandLineOption NoHistory(QStringLiteral("no-history"),
                                       QStringLiteral("Não guarda este teste no histórico."));
    const QCommandLineOption NoLatency(QStringLiteral("no-latency"),
                                       QStringLiteral("Não mede a latência durante o teste."));
    const QCommandLineOption Servers(QStringLiteral("servers"),
                                     QStringLiteral("Mostra a lista de servidores de teste e sai."));
    const QCommandLineOption Directory(QStringLiteral("directory"),
                                       QStringLiteral("Endereço http:// da lista de servidores, em vez do habitual."),
                                       QStringLiteral("URL"));
    const QCommandLineOption CaFile(QStringLiteral("ca-file"),
                                    QStringLiteral("ftpes://, ftps:// e https://: confia também no certificado de CA (ou "
                                                   "autoassinado) em FILE, em PEM."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption Insecure(QStringLiteral("insecure"),
                                      QStringLiteral("ftpes://, ftps:// e https://: não verifica o certificado do servidor "
                                                     "(fica registado no resumo e no histórico)."));
    Parser.addOptions({Help, Version, Connections, Limit, Duration, UntilStable, Active, Format, Log, NoHistory,
                       NoLatency, Servers, Directory, CaFile, Insecure});
    Parser.addPositionalArgument(
        QStringLiteral("address"),
        QStringLiteral("ftp://, ftpes:// ou ftps://[user[:password]@]host[:port]/path/file, ou "
                       "http(s)://[user[:password]@]host[:port]/path; sem ele, um servidor da lista ao acaso."),
        QStringLiteral("[address]"));

    if (!Parser.parse(Arguments))
        return UsageError(Parser.errorText());

    if (TCliParse Printed = HelpOrVersion(Parser, Help, Version); Printed.Outcome == TCliParse::TOutcome::Print)
        return Printed;
    TCliParse Result;

    TCliOptions &Options = Result.Options;
    const QStringList Positional = Parser.positionalArguments();
    if (Positional.size() > 1)
        return UsageError(QStringLiteral("Só pode indicar um endereço."));
    Options.Address = Positional.value(0);

    bool Ok = false;
    Options.Connections = Parser.value(Connections).toInt(&Ok);
    if (!Ok || !TConnectionCount::Allowed(Options.Connections))
        return UsageError(QStringLiteral("O número de ligações tem de ser de %1 a %2: %3")
                              .arg(TConnectionCount::Min)
                              .arg(TConnectionCount::Max)
                              .arg(Parser.value(Connections)));

    const std::optional<uint64_t> LimitBytes = ParseByteSize(Parser.value(Limit));
    if (!LimitBytes)
        return UsageError(QStringLiteral("Limite inválido: %1").arg(Parser.value(Limit)));

    if (Parser.isSet(Duration)) {
        const double Seconds = Parser.value(Duration).toDouble(&Ok);
        if (!Ok || !(Seconds > 0) || Seconds > MaxDurationSeconds)
            return UsageError(QStringLiteral("Duração inválida: %1").arg(Parser.value(Duration)));
        Options.Rule.DurationMs = uint32_t(std::max<int64_t>(1, std::llround(Seconds * 1000)));
    }
    Options.Rule.UntilStable = Parser.isSet(UntilStable);
    const bool TimeOrStability = Options.Rule.DurationMs || Options.Rule.UntilStable;
    if (Parser.isSet(Limit) || !TimeOrStability)
        Options.Rule.LimitBytes = *LimitBytes;
    else
        Options.Rule.LimitBytes.reset();

    const std::optional<TCliOptions::TFormat> Chosen = FormatNamed(Parser.value(Format));
    if (!Chosen)
        return UsageError(QStringLiteral("Formato inválido: %1 (text, json ou csv)").arg(Parser.value(Format)));
    Options.Format = *Chosen;

    Options.Active = Parser.isSet(Active);
    Options.Log = Parser.isSet(Log);
    Options.NoHistory = Parser.isSet(NoHistory);
    Options.NoLatency = Parser.isSet(NoLatency);
    Options.ListServers = Parser.isSet(Servers);
    Options.DirectoryUrl = Parser.value(Directory);
    if (Parser.isSet(Directory) && !Options.DirectoryUrl.startsWith(QLatin1String("http://")))
        return UsageError(QStringLiteral("A lista de servidores tem de ter um endereço http://: %1").arg(Options.DirectoryUrl));
    Options.Insecure = Parser.isSet(Insecure);
    Options.CaFile = Parser.value(CaFile);
    if (Parser.isSet(CaFile)) {
        // Read now, as the test will read it: a file that is not a
        // certificate is a usage error, not four failed connections.
        TTlsOptions Trust;
        Trust.CaFile = Options.CaFile;
        QString Problem;
        if (!TTlsContext::Create(Trust, Problem))
            return UsageError(Problem);
    }
    if (Options.ListServers && !Options.Address.isEmpty())
        return UsageError(QStringLiteral("--servers não leva endereço."));
    return Result;
}
