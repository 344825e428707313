// The guide's questions and answers and the testers' manual. Pure data and the search filter.

export const FAQ_ENTRIES = [
  {
    category: 'Primi passi',
    title: 'Come inizio a usare Tessary?',
    description:
      'Installa un modello da "Gestisci modelli", attendi che lo stato diventi PRONTO e poi scrivi la tua domanda. ' +
      'Per chiedere dei tuoi documenti collega una cartella in Conoscenza.',
    example: 'Riassumi in cinque punti i vantaggi di lavorare con un assistente locale.',
  },
  {
    category: 'Documenti',
    title: 'Come faccio domande sui miei documenti?',
    description:
      'Collega una cartella con "＋ Aggiungi" nella sezione Conoscenza, poi scegli la fonte scrivendo "@" nel ' +
      'messaggio oppure con il pulsante "＋ Fonte".',
    example: '/source @Archivio_Locale Quali sono le scadenze indicate nei contratti?',
  },
  {
    category: 'Affidabilità',
    title: 'Come evito risposte su dati assenti?',
    description:
      'Usa "/strict": il sistema risponde solo con le evidenze documentali recuperate e, se mancano, lo dichiara ' +
      'senza interpellare il modello.',
    example: '/strict @Archivio_Locale Qual è la penale prevista per il ritardo nelle consegne?',
  },
  {
    category: 'Provenienza',
    title: 'Come controllo da dove viene una risposta?',
    description:
      'Aggiungi "/source" o attiva il pulsante /source: la risposta riporta gli estratti usati e l\'Inspector ' +
      'mostra l\'ultima fonte con il collegamento al documento.',
    example: '/source @Archivio_Locale Chi è il referente indicato nella policy sulla privacy?',
  },
  {
    category: 'Analisi',
    title: 'Come confronto due documenti?',
    description:
      'Scrivi "/confronta" indicando la fonte: il confronto parte solo se ci sono evidenze da almeno due documenti ' +
      'distinti. Con "#tabella" ottieni il risultato in una tabella.',
    example: '/confronta @Archivio_Locale condizioni di pagamento dei due contratti #tabella',
  },
  {
    category: 'Analisi',
    title: 'Come verifico un’affermazione?',
    description:
      'Usa "/verifica": la risposta distingue ciò che è supportato dalle fonti, ciò che non lo è e ciò che non è ' +
      'determinabile.',
    example: '/verifica @Archivio_Locale Il contratto prevede il rinnovo automatico annuale.',
  },
  {
    category: 'Documenti',
    title: 'Quali formati posso collegare?',
    description:
      'Testo (TXT), Markdown, Word (DOCX), PDF e fogli di calcolo (XLSX, XLS, ODS, CSV, TSV). Le tabelle diventano ' +
      'righe ricercabili con la loro provenienza.',
  },
  {
    category: 'Documenti',
    title: 'Ho modificato un documento: cosa devo fare?',
    description:
      'Aggiorna la fonte dalla sezione Conoscenza: l’indice viene ricostruito e le nuove domande usano il testo ' +
      'aggiornato.',
  },
  {
    category: 'Modelli',
    title: 'Il modello risulta OFFLINE: cosa faccio?',
    description:
      'Apri "Gestisci modelli" dal menu del modello in alto, verifica che un modello sia installato e avvialo. Lo ' +
      'stato torna PRONTO quando il motore locale risponde.',
  },
  {
    category: 'Privacy',
    title: 'I miei dati escono dal computer?',
    description:
      'No: la generazione avviene in locale e i documenti restano sul tuo disco. Serve Internet solo per scaricare ' +
      'la prima volta i file del modello.',
  },
  {
    category: 'Supporto',
    title: 'Come segnalo una risposta sbagliata?',
    description:
      'Usa "Invia feedback" nella barra laterale descrivendo la domanda, la fonte usata e cosa ti aspettavi; ' +
      'allega la diagnostica dalle Impostazioni se richiesta.',
  },
];

// Accent-free, lower-cased form used by the guide's search.
export function foldForSearch(text) {
  return String(text ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLocaleLowerCase('it');
}

export function filterFaq(query, entries = FAQ_ENTRIES) {
  const q = foldForSearch(query);
  const text = (e) => [e.category, e.title, e.description, e.example ?? ''].join(' ');
  return entries.filter((e) => foldForSearch(text(e)).includes(q));
}

// Composer text after inserting an example.
export function insertExample(current, example) {
  const base = String(current ?? '').replace(/\s+$/, '');
  return base ? { text: base + '\n\n' + example, appended: true } : { text: example, appended: false };
}

// The manual: sections of headings, paragraphs and lists, drawn as DOM by the layout.
export const MANUAL_SECTIONS = [
  {
    id: 'manuale-tester',
    title: 'Guida per i primi tester',
    body: [
      {
        p:
          'Questa è la versione 0.9.9-beta.5 di Tessary. Ti chiediamo di provarla sui tuoi documenti e di ' +
          'raccontarci cosa funziona e cosa no.',
      },
    ],
  },
  {
    id: 'manuale-benvenuto',
    title: 'Benvenuto: i principi',
    body: [
      {
        ul: [
          'Il sistema determina, il modello interpreta solo quando serve.',
          'Il modello non riceve mai automaticamente l’intero archivio.',
          'Ogni risposta documentale porta con sé evidenze e provenienza.',
        ],
      },
    ],
  },
  {
    id: 'manuale-cosa-provare',
    title: 'Cosa puoi provare',
    body: [
      {
        p:
          'Domande libere, domande sui documenti, confronti, verifiche di affermazioni e risposte in tabella o in ' +
          'JSON.',
      },
    ],
  },
  {
    id: 'manuale-modelli',
    title: 'Primo avvio e modelli locali',
    body: [
      {
        p:
          'Il catalogo offre tre modelli GGUF verificati. Scegli quello adatto alla memoria del tuo computer da ' +
          '"Gestisci modelli" e installalo: il file viene scaricato e controllato con SHA-256.',
      },
      { p: 'Puoi cambiare modello in ogni momento dal menu in alto, quando nessuna risposta è in corso.' },
      {
        ul: [
          'OFFLINE: il motore locale non risponde; avvia un modello.',
          'Caricamento: il modello si sta caricando in memoria; attendi qualche secondo.',
          'Non verificato: il motore gestito non è stato confermato; riattiva il modello da "Gestisci modelli".',
        ],
      },
    ],
  },
  {
    id: 'manuale-conoscenza',
    title: 'Creare una Conoscenza',
    body: [
      {
        p:
          'Nella sezione Conoscenza premi "＋ Aggiungi" e scegli una cartella. Tessary legge i documenti e li ' +
          'indicizza in memoria; la cartella diventa una fonte richiamabile con il suo token "@".',
      },
    ],
  },
  {
    id: 'manuale-formati',
    title: 'Formati dei documenti',
    body: [
      {
        ul: [
          'Word (DOCX): testo e tabelle, con una copia del testo in cache.',
          'PDF: testo per pagina, tabelle e anteprima della pagina originale.',
          'Excel e fogli di calcolo: ogni riga diventa un’evidenza con foglio e cella.',
        ],
      },
    ],
  },
  {
    id: 'manuale-domande',
    title: 'Fare domande sui documenti',
    body: [
      {
        p:
          'Con "@Archivio_Locale" cerchi in tutte le fonti attive e pronte; con il token di una singola fonte ' +
          'limiti la ricerca a quella cartella.',
      },
    ],
  },
  {
    id: 'manuale-direttive',
    title: 'Le direttive',
    body: [
      {
        ul: [
          '/strict: solo evidenze documentali.',
          '/source: provenienza esplicita.',
          '/confronta: confronto tra almeno due documenti.',
          '/verifica: verifica di un’affermazione.',
          '#tabella e #json: formato della risposta.',
        ],
      },
    ],
  },
  {
    id: 'manuale-inspector',
    title: 'Fonti e Inspector',
    body: [
      {
        p:
          'L’Inspector mostra la politica applicata, i messaggi precedenti inclusi e l’ultima fonte citata, con il ' +
          'collegamento al documento originale.',
      },
    ],
  },
  {
    id: 'manuale-fonti',
    title: 'Aggiornare e gestire le fonti',
    body: [
      {
        p:
          'Dopo aver modificato un documento aggiorna la sua fonte. Puoi disattivare una fonte senza rimuoverla: ' +
          'non verrà usata nelle ricerche.',
      },
    ],
  },
  {
    id: 'manuale-conversazioni',
    title: 'Conversazioni, guida e import/export',
    body: [
      {
        p:
          'Le conversazioni restano su questo computer. Puoi esportarle in un file JSON e importarle di nuovo; la ' +
          'guida è sempre disponibile dal pulsante "Guida".',
      },
    ],
  },
  {
    id: 'manuale-percorso',
    title: 'Percorso di prova consigliato',
    body: [
      {
        ol: [
          'Installa e avvia un modello.',
          'Fai una domanda libera.',
          'Collega una cartella di documenti.',
          'Chiedi con @Archivio_Locale.',
          'Ripeti con /source.',
          'Prova /strict su un dato assente.',
          'Confronta due documenti con /confronta.',
          'Verifica un’affermazione con /verifica.',
          'Chiedi una risposta #tabella.',
          'Apri un documento dall’Inspector.',
          'Esporta la cronologia.',
        ],
      },
    ],
  },
  {
    id: 'manuale-limiti',
    title: 'Limiti e precauzioni',
    body: [
      {
        p:
          'Le risposte del modello possono contenere errori: controlla sempre cifre, date e riferimenti nelle ' +
          'fonti. L’indice dei documenti vive in memoria ed è ricostruito a ogni avvio.',
      },
    ],
  },
  {
    id: 'manuale-segnalazioni',
    title: 'Segnalare un problema',
    body: [
      {
        p:
          'Usa "Invia feedback" e, se utile, copia la diagnostica dalle Impostazioni: non contiene prompt, ' +
          'conversazioni né contenuti dei documenti.',
      },
    ],
  },
  {
    id: 'manuale-beta',
    title: 'Cosa include la beta',
    body: [
      {
        p:
          'Chat locale con modelli verificati, Conoscenza da cartelle locali, direttive, citazioni, revisione con ' +
          'l’AI ed esportazione della cronologia.',
      },
    ],
  },
  {
    id: 'manuale-in-breve',
    title: 'Primi passi in breve',
    body: [{ ol: ['Avvia un modello.', 'Collega una cartella.', 'Chiedi con @Archivio_Locale e controlla le fonti.'] }],
  },
];
