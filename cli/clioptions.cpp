#include "cli/clioptions.h"

#include "cli/configfile.h"
#include "latency/serverranking.h"
#include "tls/tlscontext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>

#include <cmath>

namespace {

// A usage error's text, or none: what every step of the reading gives back.
using TProblem = std::optional<QString>;

// One option of a command: what the help shows of it, and how its value
// reaches the options. Read runs only for an option that is given, with its
// value (empty for a flag), and checks that value on its own; what one
// option means for another is the command's Check.
template<typename TOptions>
struct TOptionRow
{
    QStringList Names;
    QString Description;
    QString ValueName; // empty: a flag
    TProblem (*Read)(const QString &Value, TOptions &Options);
};

// A command of quindral-cli as a table: its help, its options in the order
// the help lists them, the words after the options, the rules between them.
template<typename TOptions>
struct TCommand
{
    TCliParse::TOutcome Outcome;
    TOptions TCliParse::*Slot; // where the outcome's options go
    QString Description;
    QList<TOptionRow<TOptions>> Rows;
    QString WordsName;
    QString WordsDescription;
    QString WordsSyntax; // empty: the name
    TProblem (*ReadWords)(const QStringList &Words, TOptions &Options);
    TProblem (*Check)(TOptions &Options) = nullptr;
    TOptions Start = {}; // the options before the line is read
    bool TakesConfig = false; // --config FILE: the rows' long names, read from a file
};

// The stop rule's default limit as the help shows it: written from the
// rule's own number, so the two never part.
QString DefaultLimitText()
{
    return QStringLiteral("%1MiB").arg(TStopRule::DefaultLimitBytes / (1024 * 1024));
}

// A day: longer is a typo, and the tick counter must not wrap within one test.
const double MaxDurationSeconds = 86400;

// A number with the prefixes --limit takes, the one place they are read:
// K, M, G in powers of 1000, Ki, Mi, Gi in powers of 1024 (any case but
// the i). Captures the digits, the prefix and the i; the unit follows.
QString ScaledNumberPattern()
{
    return QStringLiteral("([0-9]+(?:\\.[0-9]+)?)(?:([kKmMgG])(i)?)?");
}

// The number a ScaledNumberPattern match stands for.
long double ScaledValue(const QRegularExpressionMatch &Match)
{
    const QString Unit = Match.captured(2).toUpper();
    long double Multiplier = 1;
    if (!Unit.isEmpty()) {
        const int Power = Unit == QLatin1String("K") ? 1 : Unit == QLatin1String("M") ? 2 : 3;
        Multiplier = std::pow(Match.captured(3).isEmpty() ? 1000.0L : 1024.0L, Power);
    }
    return std::strtold(Match.captured(1).toLatin1().constData(), nullptr) * Multiplier;
}

// 2^63: sizes and rates stay within a signed 64-bit count.
const long double TooLarge = 9223372036854775808.0L;

TCliParse UsageError(const QString &Text)
{
    TCliParse Result;
    Result.Outcome = TCliParse::TOutcome::UsageError;
    Result.Text = Text;
    return Result;
}

TCliParse Printed(const QString &Text)
{
    TCliParse Result;
    Result.Outcome = TCliParse::TOutcome::Print;
    Result.Text = Text;
    return Result;
}

QString InvalidLimit(const QString &Value)
{
    return QStringLiteral("Limite inválido: %1").arg(Value);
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

template<typename TOptions>
TProblem ReadFormat(const QString &Name, TOptions &Options)
{
    const std::optional<TCliOptions::TFormat> Chosen = FormatNamed(Name);
    if (!Chosen)
        return QStringLiteral("Formato inválido: %1 (text, json ou csv)").arg(Name);
    Options.Format = *Chosen;
    return std::nullopt;
}

// A test and the history list share --format, as they share its three formats.
template<typename TOptions>
TOptionRow<TOptions> FormatRow()
{
    return {{QStringLiteral("format")}, QStringLiteral("Formato da saída: text, json ou csv (text)."),
            QStringLiteral("FORMAT"), ReadFormat<TOptions>};
}

template<bool TCliOptions::*Flag>
TProblem SetFlag(const QString &, TCliOptions &Options)
{
    Options.*Flag = true;
    return std::nullopt;
}

TProblem ReadConnections(const QString &Value, TCliOptions &Options)
{
    bool Ok = false;
    Options.Connections = Value.toInt(&Ok);
    if (Ok && TConnectionCount::Allowed(Options.Connections))
        return std::nullopt;
    return QStringLiteral("O número de ligações tem de ser de %1 a %2: %3")
        .arg(TConnectionCount::Min)
        .arg(TConnectionCount::Max)
        .arg(Value);
}

TProblem ReadLimit(const QString &Value, TCliOptions &Options)
{
    Options.Rule.LimitBytes = ParseByteSize(Value);
    if (!Options.Rule.LimitBytes)
        return InvalidLimit(Value);
    return std::nullopt;
}

TProblem ReadDuration(const QString &Value, TCliOptions &Options)
{
    bool Ok = false;
    const double Seconds = Value.toDouble(&Ok);
    if (!Ok || !(Seconds > 0) || Seconds > MaxDurationSeconds)
        return QStringLiteral("Duração inválida: %1").arg(Value);
    Options.Rule.DurationMs = uint32_t(std::max<int64_t>(1, std::llround(Seconds * 1000)));
    return std::nullopt;
}

TProblem ReadDirection(const QString &Value, TCliOptions &Options)
{
    static const QList<QPair<QString, TDirectionChoice>> Names{{QStringLiteral("down"), TDirectionChoice::Download},
                                                               {QStringLiteral("up"), TDirectionChoice::Upload},
                                                               {QStringLiteral("both"), TDirectionChoice::Both}};
    for (const auto &[Name, Choice] : Names) {
        if (Value == Name) {
            Options.Direction = Choice;
            return std::nullopt;
        }
    }
    return QStringLiteral("Direção inválida: %1 (down, up ou both)").arg(Value);
}

// -4, -6 and --family name one choice: two different ones are a mistake,
// whichever the parser happens to read last.
TProblem ChooseFamilies(TFamilyChoice Choice, TCliOptions &Options)
{
    if (Options.Families != TFamilyChoice::Any && Options.Families != Choice)
        return QStringLiteral("Só pode escolher uma família de endereços (-4, -6 ou --family).");
    Options.Families = Choice;
    return std::nullopt;
}

TProblem ReadFamily(const QString &Value, TCliOptions &Options)
{
    static const QList<QPair<QString, TFamilyChoice>> Names{{QStringLiteral("any"), TFamilyChoice::Any},
                                                            {QStringLiteral("4"), TFamilyChoice::IPv4},
                                                            {QStringLiteral("6"), TFamilyChoice::IPv6},
                                                            {QStringLiteral("both"), TFamilyChoice::Both}};
    for (const auto &[Name, Choice] : Names) {
        if (Value == Name)
            return ChooseFamilies(Choice, Options);
    }
    return QStringLiteral("Família inválida: %1 (any, 4, 6 ou both)").arg(Value);
}

template<TFamilyChoice Choice>
TProblem SetFamily(const QString &, TCliOptions &Options)
{
    return ChooseFamilies(Choice, Options);
}

// Asked of this machine as the line is read: nothing is sent through a way
// out that is not there, and the system says why.
TProblem ReadInterface(const QString &Name, TCliOptions &Options)
{
    if (const QString Problem = BindingProblem({Name, {}}); !Problem.isEmpty())
        return QStringLiteral("--interface %1").arg(Problem);
    Options.Binding.Interface = Name;
    return std::nullopt;
}

TProblem ReadSource(const QString &Address, TCliOptions &Options)
{
    if (const QString Problem = BindingProblem({{}, Address}); !Problem.isEmpty())
        return QStringLiteral("--source %1").arg(Problem);
    Options.Binding.Source = Address;
    return std::nullopt;
}

// A source address has one family: every phase goes over it, and a choice
// of the other family (or of both) could never be met.
TProblem FitSourceFamily(TCliOptions &Options)
{
    if (Options.Binding.Source.isEmpty())
        return std::nullopt;
    const TSocketFamily Family = FamilyOfAddress(Options.Binding.Source);
    const TFamilyChoice Own = Family == TSocketFamily::IPv6 ? TFamilyChoice::IPv6 : TFamilyChoice::IPv4;
    if (Options.Families == TFamilyChoice::Any)
        Options.Families = Own;
    if (Options.Families == Own)
        return std::nullopt;
    return QStringLiteral("--source %1 é um endereço %2: não pode ir com %3.")
        .arg(Options.Binding.Source, FamilyText(Family),
             Options.Families == TFamilyChoice::Both ? QStringLiteral("--family both")
                                                      : QStringLiteral("-%1").arg(Own == TFamilyChoice::IPv4 ? 6 : 4));
}

TProblem ReadUntilStable(const QString &, TCliOptions &Options)
{
    Options.Rule.UntilStable = true;
    return std::nullopt;
}

// The directory fetch speaks plain HTTP only.
TProblem ReadDirectory(const QString &Url, TCliOptions &Options)
{
    if (!Url.startsWith(QLatin1String("http://")))
        return QStringLiteral("A lista de servidores tem de ter um endereço http://: %1").arg(Url);
    Options.DirectoryUrl = Url;
    return std::nullopt;
}

// Read now, as the test will read it: a file that is not a certificate is a
// usage error, not four failed connections.
TProblem ReadCaFile(const QString &Path, TCliOptions &Options)
{
    TTlsOptions Trust;
    Trust.CaFile = Path;
    QString Problem;
    if (!TTlsContext::Create(Trust, Problem))
        return Problem;
    Options.CaFile = Path;
    return std::nullopt;
}

// --min-download, --min-upload: a rate with its unit, bytes or bits.
template<std::optional<double> TThresholds::*Slot>
TProblem ReadMinRate(const QString &Value, TCliOptions &Options)
{
    Options.Thresholds.*Slot = ParseRate(Value);
    if (!(Options.Thresholds.*Slot))
        return QStringLiteral("Velocidade inválida: %1 (por segundo, terminada em B ou bit: 100Mbit, 12.5MB)").arg(Value);
    return std::nullopt;
}

TProblem ReadMaxLoadedLatency(const QString &Value, TCliOptions &Options)
{
    bool Ok = false;
    const double Ms = Value.toDouble(&Ok);
    if (!Ok || !(Ms > 0) || !std::isfinite(Ms))
        return QStringLiteral("Latência inválida: %1 (milissegundos)").arg(Value);
    Options.Thresholds.MaxLoadedLatencyMs = Ms;
    return std::nullopt;
}

TProblem ReadPrometheus(const QString &Path, TCliOptions &Options)
{
    if (Path.isEmpty())
        return QStringLiteral("--prometheus precisa de um ficheiro.");
    Options.PrometheusPath = Path;
    return std::nullopt;
}

TProblem ReadAddress(const QStringList &Words, TCliOptions &Options)
{
    if (Words.size() > 1)
        return QStringLiteral("Só pode indicar um endereço.");
    Options.Address = Words.value(0);
    return std::nullopt;
}

// The address as an option, for a --config file: the scheduled test names
// its server there. The address given as a word wins, as every option given
// on the command line does.
TProblem ReadAddressOption(const QString &Url, TCliOptions &Options)
{
    if (Url.isEmpty())
        return QStringLiteral("--address precisa de um endereço.");
    if (Options.Address.isEmpty())
        Options.Address = Url;
    return std::nullopt;
}

// The rules between the test's options, once each has been read on its own.
TProblem CheckTestOptions(TCliOptions &Options)
{
    // A time or stability rule takes the place of the default limit; a
    // --limit given as well stays beside it, and whichever comes first ends
    // the test.
    const bool TimeOrStability = Options.Rule.DurationMs || Options.Rule.UntilStable;
    if (!Options.Rule.LimitBytes && !TimeOrStability)
        Options.Rule.LimitBytes = TStopRule::DefaultLimitBytes;
    if (Options.ListServers && !Options.Address.isEmpty())
        return QStringLiteral("--servers não leva endereço.");
    if (Options.Nearest && !Options.Address.isEmpty())
        return QStringLiteral("--nearest escolhe um servidor da lista: não leva endereço.");
    if (Options.Nearest && Options.ListServers && Options.Format == TCliOptions::TFormat::Csv)
        return QStringLiteral("--servers --nearest escreve em text ou json.");
    if (TProblem Problem = FitSourceFamily(Options))
        return Problem;
    // A threshold nothing in the test could meet is a mistake on the line,
    // not a failure to report after the test.
    if (Options.Thresholds.MaxLoadedLatencyMs && Options.NoLatency)
        return QStringLiteral("--max-loaded-latency precisa da medição da latência: não pode ir com --no-latency.");
    if (Options.Thresholds.MinDownloadBps && Options.Direction == TDirectionChoice::Upload)
        return QStringLiteral("--min-download precisa de uma descarga (--direction down ou both).");
    if (Options.Thresholds.MinUploadBps && Options.Direction == TDirectionChoice::Download)
        return QStringLiteral("--min-upload precisa de um envio (--direction up ou both).");
    return std::nullopt;
}

// Before the line is read the test has no limit: only a --limit given sets
// one, so that CheckTestOptions can tell it from the default, which it puts
// back when no time or stability rule is given either.
TCliOptions TestStart()
{
    TCliOptions Options;
    Options.Rule.LimitBytes.reset();
    return Options;
}

// quindral-cli [options] [address]
TCommand<TCliOptions> TestCommand()
{
    return {
        .Outcome = TCliParse::TOutcome::Run,
        .Slot = &TCliParse::Options,
        .Description = QStringLiteral("Mede a velocidade de descarga e de envio de ficheiros num servidor FTP, "
                                      "FTPS, HTTP ou HTTPS com várias ligações simultâneas."),
        .Rows =
            {
                {{QStringLiteral("n"), QStringLiteral("connections")},
                 QStringLiteral("Número de ligações simultâneas, de %1 a %2 (%3).")
                     .arg(TConnectionCount::Min)
                     .arg(TConnectionCount::Max)
                     .arg(TConnectionCount::Default),
                 QStringLiteral("N"), ReadConnections},
                {{QStringLiteral("limit")},
                 QStringLiteral("Pára depois de SIZE bytes (%1 sem --duration nem --until-stable); aceita K, M, G "
                                "(1000) e Ki, Mi, Gi (1024).")
                     .arg(DefaultLimitText()),
                 QStringLiteral("SIZE"), ReadLimit},
                {{QStringLiteral("duration")}, QStringLiteral("Pára depois de SECONDS segundos."),
                 QStringLiteral("SECONDS"), ReadDuration},
                {{QStringLiteral("until-stable")},
                 QStringLiteral("Pára quando a velocidade estabilizar (quatro segundos seguidos a menos de 5% da "
                                "média deles, depois do aquecimento), ou ao fim de 30 segundos."),
                 {}, ReadUntilStable},
                {{QStringLiteral("direction")},
                 QStringLiteral("down (descarga), up (envio de ficheiros aleatórios, apagados no fim) ou both "
                                "(descarga, depois envio) (down). Sem regra de fim, o envio pára aos %1 segundos.")
                     .arg(UploadDefaultSeconds),
                 QStringLiteral("DIRECTION"), ReadDirection},
                {{QStringLiteral("4")}, QStringLiteral("Só IPv4, em todas as ligações e sondas."), {},
                 SetFamily<TFamilyChoice::IPv4>},
                {{QStringLiteral("6")}, QStringLiteral("Só IPv6, em todas as ligações e sondas."), {},
                 SetFamily<TFamilyChoice::IPv6>},
                {{QStringLiteral("family")},
                 QStringLiteral("any (a do sistema), 4, 6 ou both (o teste em IPv4, depois em IPv6, ao mesmo nome, "
                                "e as duas lado a lado) (any)."),
                 QStringLiteral("FAMILY"), ReadFamily},
                {{QStringLiteral("interface")},
                 QStringLiteral("Todas as ligações, sondas e a lista de servidores saem pela interface NAME "
                                "(SO_BINDTODEVICE)."),
                 QStringLiteral("NAME"), ReadInterface},
                {{QStringLiteral("source")},
                 QStringLiteral("Todas as ligações, sondas e a lista de servidores saem do endereço ADDRESS desta "
                                "máquina (e o modo activo escuta nele); fixa a família."),
                 QStringLiteral("ADDRESS"), ReadSource},
                {{QStringLiteral("active")}, QStringLiteral("Modo activo (PORT) em vez de passivo (PASV)."), {},
                 SetFlag<&TCliOptions::Active>},
                FormatRow<TCliOptions>(),
                {{QStringLiteral("log")}, QStringLiteral("Escreve o registo do protocolo em stderr."), {},
                 SetFlag<&TCliOptions::Log>},
                {{QStringLiteral("no-history")}, QStringLiteral("Não guarda este teste no histórico."), {},
                 SetFlag<&TCliOptions::NoHistory>},
                {{QStringLiteral("no-latency")}, QStringLiteral("Não mede a latência durante o teste."), {},
                 SetFlag<&TCliOptions::NoLatency>},
                {{QStringLiteral("servers")}, QStringLiteral("Mostra a lista de servidores de teste e sai."), {},
                 SetFlag<&TCliOptions::ListServers>},
                {{QStringLiteral("nearest")},
                 QStringLiteral("Mede o tempo de ligação a cada servidor da lista (mediana de três, todos ao mesmo "
                                "tempo, até %1 s). Com --servers, mostra-os do mais próximo ao mais distante; sem "
                                "endereço, testa o mais próximo.")
                     .arg(TServerRanking::DeadlineMs / 1000),
                 {}, SetFlag<&TCliOptions::Nearest>},
                {{QStringLiteral("address")},
                 QStringLiteral("O endereço a testar, como o argumento address (que prevalece): para o ficheiro de "
                                "--config."),
                 QStringLiteral("URL"), ReadAddressOption},
                {{QStringLiteral("directory")},
                 QStringLiteral("Endereço http:// da lista de servidores, em vez do habitual."), QStringLiteral("URL"),
                 ReadDirectory},
                {{QStringLiteral("ca-file")},
                 QStringLiteral("ftpes://, ftps:// e https://: confia também no certificado de CA (ou autoassinado) "
                                "em FILE, em PEM."),
                 QStringLiteral("FILE"), ReadCaFile},
                {{QStringLiteral("insecure")},
                 QStringLiteral("ftpes://, ftps:// e https://: não verifica o certificado do servidor (fica registado "
                                "no resumo e no histórico)."),
                 {}, SetFlag<&TCliOptions::Insecure>},
                {{QStringLiteral("min-download")},
                 QStringLiteral("Sai com o código 3 se a descarga ficar abaixo de RATE por segundo, terminada em B "
                                "ou bit, com os prefixos de --limit (100Mbit, 12.5MB)."),
                 QStringLiteral("RATE"), ReadMinRate<&TThresholds::MinDownloadBps>},
                {{QStringLiteral("min-upload")},
                 QStringLiteral("Sai com o código 3 se o envio ficar abaixo de RATE por segundo."),
                 QStringLiteral("RATE"), ReadMinRate<&TThresholds::MinUploadBps>},
                {{QStringLiteral("max-loaded-latency")},
                 QStringLiteral("Sai com o código 3 se a latência com carga passar de MS milissegundos."),
                 QStringLiteral("MS"), ReadMaxLoadedLatency},
                {{QStringLiteral("prometheus")},
                 QStringLiteral("Escreve as medidas em FILE, no formato de texto do Prometheus (para o coletor "
                                "textfile do node_exporter)."),
                 QStringLiteral("FILE"), ReadPrometheus},
            },
        .WordsName = QStringLiteral("address"),
        .WordsDescription = QStringLiteral("ftp://, ftpes:// ou ftps://[user[:password]@]host[:port]/path/file, ou "
                                           "http(s)://[user[:password]@]host[:port]/path; sem ele, um servidor da "
                                           "lista ao acaso."),
        .WordsSyntax = QStringLiteral("[address]"),
        .ReadWords = ReadAddress,
        .Check = CheckTestOptions,
        .Start = TestStart(),
        .TakesConfig = true,
    };
}

TProblem ReadHistoryLimit(const QString &Value, THistoryOptions &Options)
{
    bool Ok = false;
    Options.Limit = Value.toInt(&Ok);
    if (!Ok || Options.Limit < 1)
        return InvalidLimit(Value);
    return std::nullopt;
}

TProblem ReadServer(const QString &Host, THistoryOptions &Options)
{
    Options.Server = Host;
    return std::nullopt;
}

template<QDateTime THistoryOptions::*Slot, TMomentEdge Edge>
TProblem ReadMoment(const QString &Text, THistoryOptions &Options)
{
    const std::optional<QDateTime> Moment = ParseMoment(Text, Edge);
    if (!Moment)
        return QStringLiteral("Data inválida: %1 (AAAA-MM-DD ou AAAA-MM-DDTHH:MM[:SS], hora local, ou com Z "
                              "ou +HH:MM)")
            .arg(Text);
    Options.*Slot = *Moment;
    return std::nullopt;
}

// The history keeps each phase of a test as a test of its own direction.
TProblem ReadHistoryDirection(const QString &Value, THistoryOptions &Options)
{
    if (Value == QLatin1String("down"))
        Options.Direction = QStringLiteral("download");
    else if (Value == QLatin1String("up"))
        Options.Direction = QStringLiteral("upload");
    else
        return QStringLiteral("Direção inválida: %1 (down ou up)").arg(Value);
    return std::nullopt;
}

TProblem CheckHistoryOptions(THistoryOptions &Options)
{
    if (Options.Since.isValid() && Options.Until.isValid() && Options.Since > Options.Until)
        return QStringLiteral("--since é depois de --until.");
    return std::nullopt;
}

TProblem ReadExport(const QString &Path, THistoryOptions &Options)
{
    if (Path.isEmpty())
        return QStringLiteral("--export precisa de um ficheiro.");
    Options.ExportPath = Path;
    return std::nullopt;
}

// The command's own name is its only word.
TProblem ReadHistoryWord(const QStringList &Words, THistoryOptions &)
{
    if (Words != QStringList{QStringLiteral("history")})
        return QStringLiteral("history não leva endereço.");
    return std::nullopt;
}

// quindral-cli history [--format text|json|csv] [--limit N] [--server HOST] [--since WHEN]
//                      [--until WHEN] [--direction down|up] [--export FILE.csv]
TCommand<THistoryOptions> HistoryCommand()
{
    return {
        .Outcome = TCliParse::TOutcome::History,
        .Slot = &TCliParse::History,
        .Description = QStringLiteral("Mostra os testes guardados no histórico, do mais recente ao mais antigo."),
        .Rows =
            {
                FormatRow<THistoryOptions>(),
                {{QStringLiteral("limit")}, QStringLiteral("Só os N testes mais recentes."), QStringLiteral("N"),
                 ReadHistoryLimit},
                {{QStringLiteral("server")}, QStringLiteral("Só os testes do servidor HOST."), QStringLiteral("HOST"),
                 ReadServer},
                {{QStringLiteral("since")},
                 QStringLiteral("Só os testes desde WHEN: AAAA-MM-DD ou AAAA-MM-DDTHH:MM[:SS], hora local, ou "
                                "com Z ou +HH:MM."),
                 QStringLiteral("WHEN"), ReadMoment<&THistoryOptions::Since, TMomentEdge::Start>},
                {{QStringLiteral("until")},
                 QStringLiteral("Só os testes até WHEN, inclusive (até ao fim do dia, minuto ou segundo escrito)."),
                 QStringLiteral("WHEN"), ReadMoment<&THistoryOptions::Until, TMomentEdge::End>},
                {{QStringLiteral("direction")}, QStringLiteral("Só as descargas (down) ou só os envios (up)."),
                 QStringLiteral("DIRECTION"), ReadHistoryDirection},
                {{QStringLiteral("export")}, QStringLiteral("Escreve os testes em FILE, em CSV."),
                 QStringLiteral("FILE"), ReadExport},
            },
        .WordsName = QStringLiteral("history"),
        .WordsDescription = QStringLiteral("Lista o histórico."),
        .WordsSyntax = {},
        .ReadWords = ReadHistoryWord,
        .Check = CheckHistoryOptions,
    };
}

const QString ConfigOption = QStringLiteral("config");

// Qt's parser set up from a command's table: it checks the syntax and writes
// the help. Every command answers --help and --version first.
template<typename TOptions>
void SetUp(QCommandLineParser &Parser, const TCommand<TOptions> &Command)
{
    Parser.setApplicationDescription(Command.Description);
    Parser.addOption(
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Mostra esta ajuda.")));
    Parser.addOption(QCommandLineOption(QStringLiteral("version"), QStringLiteral("Mostra a versão.")));
    for (const TOptionRow<TOptions> &Row : Command.Rows)
        Parser.addOption(QCommandLineOption(Row.Names, Row.Description, Row.ValueName));
    if (Command.TakesConfig)
        Parser.addOption(QCommandLineOption(
            ConfigOption,
            QStringLiteral("Lê também as opções de FILE: as opções longas, uma por linha (\"duration 15\" ou "
                           "\"duration=15\"; uma opção sem valor, só o nome), # no início de um comentário. As da "
                           "linha de comandos prevalecem."),
            QStringLiteral("FILE")));
    Parser.addPositionalArgument(Command.WordsName, Command.WordsDescription, Command.WordsSyntax);
}

// The options a --config file gives, each by the first name of its row.
using TFileOptions = QHash<QString, TConfigEntry>;

// The row a file's line names: only long names, as the file holds no dashes
// that would tell "n" from a word.
template<typename TOptions>
const TOptionRow<TOptions> *RowNamed(const TCommand<TOptions> &Command, const QString &Name)
{
    for (const TOptionRow<TOptions> &Row : Command.Rows) {
        if (Name.size() > 1 && Row.Names.contains(Name))
            return &Row;
    }
    return nullptr;
}

// The file's lines matched to the command's rows: an unknown name, a flag
// with a value, a value missing, an option twice are refused with their line.
template<typename TOptions>
TProblem ReadConfig(const QString &Path, const TCommand<TOptions> &Command, TFileOptions &Given)
{
    const TConfigFile File = TConfigFile::Read(Path);
    if (!File.Problem.isEmpty())
        return File.Problem;
    for (const TConfigEntry &Entry : File.Entries) {
        const TOptionRow<TOptions> *Row = RowNamed(Command, Entry.Name);
        const auto Refuse = [&](const QString &Why) { return TConfigFile::At(Path, Entry.Line, Why); };
        if (!Row)
            return Refuse(QStringLiteral("opção desconhecida: %1").arg(Entry.Name));
        if (Row->ValueName.isEmpty() && Entry.Value)
            return Refuse(QStringLiteral("%1 não leva valor.").arg(Entry.Name));
        if (!Row->ValueName.isEmpty() && !Entry.Value)
            return Refuse(QStringLiteral("falta o valor de %1.").arg(Entry.Name));
        const QString Key = Row->Names.first();
        if (Given.contains(Key))
            return Refuse(QStringLiteral("%1 repetida (já na linha %2).").arg(Entry.Name).arg(Given[Key].Line));
        Given.insert(Key, Entry);
    }
    return std::nullopt;
}

// The words, then each option given in the table's order, from the command
// line or else from the --config file, then the rules between options: of
// several bad values, the first the help lists is named; one from the file
// with its line.
template<typename TOptions>
TProblem ReadInto(TOptions &Options, const QCommandLineParser &Parser, const TCommand<TOptions> &Command,
                  const TFileOptions &FromFile, const QString &ConfigPath)
{
    Options = Command.Start;
    if (TProblem Problem = Command.ReadWords(Parser.positionalArguments(), Options))
        return Problem;
    for (const TOptionRow<TOptions> &Row : Command.Rows) {
        const QString &Key = Row.Names.first();
        if (Parser.isSet(Key)) {
            if (TProblem Problem = Row.Read(Parser.value(Key), Options))
                return Problem;
        } else if (const auto Entry = FromFile.constFind(Key); Entry != FromFile.constEnd()) {
            if (TProblem Problem = Row.Read(Entry->Value.value_or(QString()), Options))
                return TConfigFile::At(ConfigPath, Entry->Line, *Problem);
        }
    }
    return Command.Check ? Command.Check(Options) : std::nullopt;
}

template<typename TOptions>
TCliParse Parse(const QStringList &Arguments, const TCommand<TOptions> &Command)
{
    QCommandLineParser Parser;
    SetUp(Parser, Command);
    if (!Parser.parse(Arguments))
        return UsageError(Parser.errorText());
    if (Parser.isSet(QStringLiteral("help")))
        return Printed(Parser.helpText());
    if (Parser.isSet(QStringLiteral("version")))
        return Printed(QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n');
    // Without --config no file is read: a scheduled test names its own.
    TFileOptions FromFile;
    const QString ConfigPath = Command.TakesConfig ? Parser.value(ConfigOption) : QString();
    if (Command.TakesConfig && Parser.isSet(ConfigOption)) {
        if (TProblem Problem = ReadConfig(ConfigPath, Command, FromFile))
            return UsageError(*Problem);
    }
    TCliParse Result;
    Result.Outcome = Command.Outcome;
    if (TProblem Problem = ReadInto(Result.*Command.Slot, Parser, Command, FromFile, ConfigPath))
        return UsageError(*Problem);
    return Result;
}

} // namespace

std::optional<uint64_t> ParseByteSize(const QString &Text)
{
    static const QRegularExpression Pattern(QStringLiteral("^%1[bB]?$").arg(ScaledNumberPattern()));
    const QRegularExpressionMatch Match = Pattern.match(Text);
    if (!Match.hasMatch())
        return std::nullopt;
    if (Match.captured(2).isEmpty() && Match.captured(1).contains(u'.'))
        return std::nullopt; // a fraction of a byte
    const long double Value = ScaledValue(Match);
    if (!(Value >= 1) || Value >= TooLarge)
        return std::nullopt;
    return uint64_t(std::llround(Value));
}

std::optional<double> ParseRate(const QString &Text)
{
    static const QRegularExpression Pattern(QStringLiteral("^%1(B|bit)$").arg(ScaledNumberPattern()));
    const QRegularExpressionMatch Match = Pattern.match(Text);
    if (!Match.hasMatch())
        return std::nullopt;
    const long double Bits = Match.captured(4) == QLatin1String("bit") ? 8 : 1;
    const long double Value = ScaledValue(Match) / Bits;
    if (!(Value > 0) || Value >= TooLarge)
        return std::nullopt;
    return double(Value);
}

std::optional<QDateTime> ParseMoment(const QString &Text, TMomentEdge Edge)
{
    static const QRegularExpression Pattern(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}:\\d{2})(:\\d{2}(?:\\.\\d{1,3})?)?)?(Z|[+-]\\d{2}:\\d{2})?$"));
    const QRegularExpressionMatch Match = Pattern.match(Text);
    if (!Match.hasMatch())
        return std::nullopt;
    const bool HasTime = Match.hasCaptured(2);
    const bool HasSeconds = Match.hasCaptured(3);
    if (!HasTime && Match.hasCaptured(4))
        return std::nullopt; // a zone needs a time of day to apply to
    const QString Iso = Match.captured(1) + u'T' + (HasTime ? Match.captured(2) : QStringLiteral("00:00"))
        + (HasSeconds ? Match.captured(3) : QStringLiteral(":00")) + Match.captured(4);
    const QDateTime Moment = QDateTime::fromString(Iso, Qt::ISODateWithMs);
    if (!Moment.isValid())
        return std::nullopt;
    if (Edge == TMomentEdge::Start)
        return Moment;
    // The end of what was written: a day, a minute, a second, or the very millisecond.
    if (!HasTime)
        return Moment.addDays(1).addMSecs(-1);
    if (!HasSeconds)
        return Moment.addSecs(60).addMSecs(-1);
    if (!Match.captured(3).contains(u'.'))
        return Moment.addMSecs(999);
    return Moment;
}

TCliParse ParseCommandLine(const QStringList &Arguments)
{
    // "history" as the first word is a command of its own, with its own options.
    if (Arguments.size() > 1 && Arguments[1] == QLatin1String("history"))
        return Parse(Arguments, HistoryCommand());
    return Parse(Arguments, TestCommand());
}
