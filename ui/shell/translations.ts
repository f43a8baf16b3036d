// The fixed interface texts of the four languages, and the choice of table from a language value.

export interface TranslationTable {
  backToLibrary: string;
  loading: string;
  library: {
    title: string;
    subtitle: string;
    privateCollection: string;
    importMaterial: string;
    emptyTitle: string;
    emptySubtitle: string;
    account: string;
    signedInAs: string;
    currentPlan: string;
    vaultUsage: string;
    manageVault: string;
    signOut: string;
    releaseToArchive: string;
    uploadToCloud: string;
    removeFromArchive: string;
    confirmRemove: string;
  };
  alchemist: {
    title: string;
    working: string;
    sketching: string;
    signature: string;
    sketch: string;
    couldNot: string;
    /** Holds "{limit}", the most nodes a sketch may have to be drawn. */
    sketchTooLarge: string;
  };
  inquisitor: {
    title: string;
    button: string;
    findings: string;
    couldNot: string;
    verifying: string;
  };
  archivist: {
    title: string;
    subtitle: string;
    characters: string;
    locations: string;
    factions: string;
    timeline: string;
    notes: string;
    recap: string;
    noData: string;
    search: string;
    page: string;
    /** Holds "{page}", the highest page indexed so far. */
    indexedUpTo: string;
    indexInactive: string;
    indexReady: string;
    /** Holds "{range}", e.g. "41-45". */
    indexing: string;
    /** A search that finds nothing in an archive that holds entries. */
    noMatch: string;
  };
  /** What the AI actions and companions say when the service fails them. */
  aiFailure: {
    dailyLimit: string;
    unavailable: string;
    connection: string;
    signIn: string;
    /** The service answered, but with no text. */
    empty: string;
    /** The service answered with something that is not its answer's form. */
    unreadable: string;
    tryAgain: string;
  };
  cartographer: {
    title: string;
    subtitle: string;
    generating: string;
    noContext: string;
    refresh: string;
    nodes: string;
    edges: string;
    /** Holds "{nodes}", "{totalNodes}", "{edges}" and "{totalEdges}": what is drawn of a graph too large to draw whole. */
    cut: string;
  };
  /**
   * What the reader is told when a companion's cache could not be saved. The first two hold
   * "{reason}": one of the last two, or the host's own words for any other failure.
   */
  saveFailure: {
    map: string;
    archive: string;
    diskFull: string;
    diskReadOnly: string;
  };
  settings: {
    title: string;
    subtitle: string;
    appearance: string;
    darkMode: string;
    darkModeEnabled: string;
    darkModeDisabled: string;
    refreshRate: string;
    visualFidelity: string;
    targetFrameRate: string;
    aiFeatures: string;
    aiEnabled: string;
    neuralEngine: string;
    online: string;
    offline: string;
    alchemistLanguage: string;
    outputLanguage: string;
    about: string;
    version: string;
  };
  reader: {
    library: string;
    tools: string;
    alchemist: string;
    archivist: string;
    cartographer: string;
    settings: string;
    zoomIn: string;
    zoomOut: string;
    resetZoom: string;
    fullscreen: string;
    exitFullscreen: string;
    previousPage: string;
    nextPage: string;
    /** The prompt for the password of a protected PDF. */
    passwordTitle: string;
    passwordPrompt: string;
    passwordWrong: string;
    passwordLabel: string;
    passwordOpen: string;
    passwordCancel: string;
    passwordProtected: string;
    /** Where a PDF page would be: it is still being drawn, or it could not be. */
    pageDrawing: string;
    pageNotDrawn: string;
  };
}

const english: TranslationTable = {
  backToLibrary: 'Back to Library',
  loading: 'Loading...',
  library: {
    title: 'Lectern',
    subtitle: 'A curated space for your digital manuscripts and visual novels, enhanced by artificial intelligence.',
    privateCollection: 'Private Collection',
    importMaterial: 'Import Material',
    emptyTitle: 'Your shelves are bare',
    emptySubtitle: 'Drag and drop files to begin collection',
    account: 'Account',
    signedInAs: 'Signed in as',
    currentPlan: 'Current Plan',
    vaultUsage: 'Vault Usage',
    manageVault: 'Manage Vault',
    signOut: 'Sign Out',
    releaseToArchive: 'Release to Archive',
    uploadToCloud: 'Upload to Cloud Vault',
    removeFromArchive: 'Remove from archive',
    confirmRemove: 'Press again to remove this book',
  },
  alchemist: {
    title: 'The Alchemist',
    working: 'The alchemists are working...',
    sketching: 'The Alchemist is sketching...',
    signature: '— The Alchemist',
    sketch: 'Sketch',
    couldNot: 'The Alchemist could not process this request.',
    sketchTooLarge: 'This sketch is too large to draw: it has more than {limit} steps.',
  },
  inquisitor: {
    title: 'The Inquisitor',
    button: 'Inquisitor',
    findings: "The Inquisitor's Findings",
    couldNot: 'The Inquisitor could not verify this claim.',
    verifying: 'The Inquisitor is verifying...',
  },
  archivist: {
    title: 'The Archivist',
    subtitle: 'Canon & Continuity Tracker',
    characters: 'Characters',
    locations: 'Locations',
    factions: 'Factions',
    timeline: 'Timeline',
    notes: 'Notes',
    recap: 'Recap',
    noData: 'No data indexed yet.',
    search: 'Search the archive...',
    page: 'Page',
    indexedUpTo: 'Index Ready (p.{page})',
    indexInactive: 'Index Inactive',
    indexReady: 'Index Ready',
    indexing: 'Indexing {range}...',
    noMatch: 'Nothing in the archive matches your search.',
  },
  aiFailure: {
    dailyLimit: "Today's allowance of AI requests is used up. It renews tomorrow.",
    unavailable: 'The AI service is unavailable right now. Please try again later.',
    connection: 'The AI service cannot be reached. Check your connection and try again.',
    signIn: 'Please sign in to use the AI companions.',
    empty: 'The AI service answered with nothing. Please try again.',
    unreadable: 'The AI service answered, but its answer could not be read. Please try again.',
    tryAgain: 'Try again',
  },
  cartographer: {
    title: 'The Cartographer',
    subtitle: 'Narrative Topography',
    generating: 'Mapping the narrative landscape...',
    noContext: 'No text context available for mapping.',
    refresh: 'Refresh Map',
    nodes: 'Nodes',
    edges: 'Edges',
    cut: 'Too large to draw whole: showing the {nodes} most important of {totalNodes} nodes and {edges} of {totalEdges} links.',
  },
  saveFailure: {
    map: 'The map could not be saved: {reason}. It is kept while the book is open.',
    archive: "The Archivist's index could not be saved: {reason}. It is kept while the book is open.",
    diskFull: 'the disk is full',
    diskReadOnly: 'the disk is read-only',
  },
  settings: {
    title: 'Preferences',
    subtitle: 'Tailor your reading environment',
    appearance: 'Appearance',
    darkMode: 'Dark Mode',
    darkModeEnabled: 'Enabled',
    darkModeDisabled: 'Disabled',
    refreshRate: 'Refresh Rate',
    visualFidelity: 'Visual Fidelity',
    targetFrameRate: 'Target Frame Rate',
    aiFeatures: 'AI Features',
    aiEnabled: 'AI Enabled',
    neuralEngine: 'Neural Engine',
    online: 'Online',
    offline: 'Offline',
    alchemistLanguage: 'Alchemist Language',
    outputLanguage: 'Output Language',
    about: 'About',
    version: 'Version',
  },
  reader: {
    library: 'Library',
    tools: 'Tools',
    alchemist: 'Alchemist',
    archivist: 'Archivist',
    cartographer: 'Cartographer',
    settings: 'Settings',
    zoomIn: 'Zoom In',
    zoomOut: 'Zoom Out',
    resetZoom: 'Reset Zoom',
    fullscreen: 'Fullscreen',
    exitFullscreen: 'Exit Fullscreen',
    previousPage: 'Previous Page',
    nextPage: 'Next Page',
    passwordTitle: 'Password Required',
    passwordPrompt: 'This PDF is protected. Enter its password to open it.',
    passwordWrong: 'That password is not correct. Try again.',
    passwordLabel: 'Password',
    passwordOpen: 'Open',
    passwordCancel: 'Cancel',
    passwordProtected: 'This PDF is password-protected.',
    pageDrawing: 'Drawing this page…',
    pageNotDrawn: 'This page could not be drawn.',
  },
};

const spanish: TranslationTable = {
  backToLibrary: 'Volver a la Biblioteca',
  loading: 'Cargando...',
  library: {
    title: 'Lectern',
    subtitle: 'Un espacio cuidado para tus manuscritos digitales y novelas visuales, potenciado por inteligencia artificial.',
    privateCollection: 'Colección Privada',
    importMaterial: 'Importar Material',
    emptyTitle: 'Tus estantes están vacíos',
    emptySubtitle: 'Arrastra y suelta archivos para comenzar tu colección',
    account: 'Cuenta',
    signedInAs: 'Sesión iniciada como',
    currentPlan: 'Plan Actual',
    vaultUsage: 'Uso de la Bóveda',
    manageVault: 'Gestionar Bóveda',
    signOut: 'Cerrar Sesión',
    releaseToArchive: 'Suelta para Archivar',
    uploadToCloud: 'Subir a la Bóveda en la Nube',
    removeFromArchive: 'Quitar del archivo',
    confirmRemove: 'Pulse otra vez para quitar este libro',
  },
  alchemist: {
    title: 'El Alquimista',
    working: 'Los alquimistas están trabajando...',
    sketching: 'El Alquimista está bosquejando...',
    signature: '— El Alquimista',
    sketch: 'Boceto',
    couldNot: 'El Alquimista no pudo procesar esta solicitud.',
    sketchTooLarge: 'Este esquema es demasiado grande para dibujarlo: tiene más de {limit} pasos.',
  },
  inquisitor: {
    title: 'El Inquisidor',
    button: 'Inquisidor',
    findings: 'Los Hallazgos del Inquisidor',
    couldNot: 'El Inquisidor no pudo verificar esta afirmación.',
    verifying: 'El Inquisidor está verificando...',
  },
  archivist: {
    title: 'El Archivista',
    subtitle: 'Registro de Canon y Continuidad',
    characters: 'Personajes',
    locations: 'Lugares',
    factions: 'Facciones',
    timeline: 'Cronología',
    notes: 'Notas',
    recap: 'Resumen',
    noData: 'Aún no hay datos indexados.',
    search: 'Buscar en el archivo...',
    page: 'Página',
    indexedUpTo: 'Índice Listo (p.{page})',
    indexInactive: 'Índice Inactivo',
    indexReady: 'Índice Listo',
    indexing: 'Indexando {range}...',
    noMatch: 'Nada en el archivo coincide con tu búsqueda.',
  },
  aiFailure: {
    dailyLimit: 'Se ha agotado el cupo diario de solicitudes de IA. Se renueva mañana.',
    unavailable: 'El servicio de IA no está disponible ahora. Inténtalo más tarde.',
    connection: 'No se puede contactar con el servicio de IA. Comprueba tu conexión e inténtalo de nuevo.',
    signIn: 'Inicia sesión para usar los compañeros de IA.',
    empty: 'El servicio de IA respondió sin contenido. Inténtalo de nuevo.',
    unreadable: 'El servicio de IA respondió, pero su respuesta no se pudo leer. Inténtalo de nuevo.',
    tryAgain: 'Reintentar',
  },
  cartographer: {
    title: 'El Cartógrafo',
    subtitle: 'Topografía Narrativa',
    generating: 'Trazando el paisaje narrativo...',
    noContext: 'No hay contexto de texto disponible para el mapa.',
    refresh: 'Actualizar Mapa',
    nodes: 'Nodos',
    edges: 'Conexiones',
    cut: 'Demasiado grande para dibujarlo entero: se muestran los {nodes} nodos más importantes de {totalNodes} y {edges} de {totalEdges} enlaces.',
  },
  saveFailure: {
    map: 'No se pudo guardar el mapa: {reason}. Se conserva mientras el libro esté abierto.',
    archive: 'No se pudo guardar el índice del Archivista: {reason}. Se conserva mientras el libro esté abierto.',
    diskFull: 'el disco está lleno',
    diskReadOnly: 'el disco es de solo lectura',
  },
  settings: {
    title: 'Preferencias',
    subtitle: 'Adapta tu entorno de lectura',
    appearance: 'Apariencia',
    darkMode: 'Modo Oscuro',
    darkModeEnabled: 'Activado',
    darkModeDisabled: 'Desactivado',
    refreshRate: 'Frecuencia de Actualización',
    visualFidelity: 'Fidelidad Visual',
    targetFrameRate: 'Fotogramas por Segundo',
    aiFeatures: 'Funciones de IA',
    aiEnabled: 'IA Activada',
    neuralEngine: 'Motor Neuronal',
    online: 'En Línea',
    offline: 'Sin Conexión',
    alchemistLanguage: 'Idioma del Alquimista',
    outputLanguage: 'Idioma de Respuesta',
    about: 'Acerca de',
    version: 'Versión',
  },
  reader: {
    library: 'Biblioteca',
    tools: 'Herramientas',
    alchemist: 'Alquimista',
    archivist: 'Archivista',
    cartographer: 'Cartógrafo',
    settings: 'Ajustes',
    zoomIn: 'Acercar',
    zoomOut: 'Alejar',
    resetZoom: 'Restablecer Zoom',
    fullscreen: 'Pantalla Completa',
    exitFullscreen: 'Salir de Pantalla Completa',
    previousPage: 'Página Anterior',
    nextPage: 'Página Siguiente',
    passwordTitle: 'Contraseña Requerida',
    passwordPrompt: 'Este PDF está protegido. Introduce su contraseña para abrirlo.',
    passwordWrong: 'La contraseña no es correcta. Inténtalo de nuevo.',
    passwordLabel: 'Contraseña',
    passwordOpen: 'Abrir',
    passwordCancel: 'Cancelar',
    passwordProtected: 'Este PDF está protegido con contraseña.',
    pageDrawing: 'Dibujando esta página…',
    pageNotDrawn: 'No se pudo dibujar esta página.',
  },
};

const french: TranslationTable = {
  backToLibrary: 'Retour à la Bibliothèque',
  loading: 'Chargement...',
  library: {
    title: 'Lectern',
    subtitle: "Un espace choisi pour vos manuscrits numériques et vos romans visuels, enrichi par l'intelligence artificielle.",
    privateCollection: 'Collection Privée',
    importMaterial: 'Importer un Document',
    emptyTitle: 'Vos étagères sont vides',
    emptySubtitle: 'Glissez-déposez des fichiers pour commencer votre collection',
    account: 'Compte',
    signedInAs: 'Connecté en tant que',
    currentPlan: 'Formule Actuelle',
    vaultUsage: 'Utilisation du Coffre',
    manageVault: 'Gérer le Coffre',
    signOut: 'Se Déconnecter',
    releaseToArchive: 'Relâchez pour Archiver',
    uploadToCloud: 'Envoyer vers le Coffre en Ligne',
    removeFromArchive: "Retirer de l'archive",
    confirmRemove: 'Appuyez encore pour retirer ce livre',
  },
  alchemist: {
    title: "L'Alchimiste",
    working: "Les alchimistes sont à l'œuvre...",
    sketching: "L'Alchimiste esquisse...",
    signature: "— L'Alchimiste",
    sketch: 'Esquisse',
    couldNot: "L'Alchimiste n'a pas pu traiter cette demande.",
    sketchTooLarge: 'Ce croquis est trop grand pour être dessiné : il compte plus de {limit} étapes.',
  },
  inquisitor: {
    title: "L'Inquisiteur",
    button: 'Inquisiteur',
    findings: "Les Conclusions de l'Inquisiteur",
    couldNot: "L'Inquisiteur n'a pas pu vérifier cette affirmation.",
    verifying: "L'Inquisiteur vérifie...",
  },
  archivist: {
    title: "L'Archiviste",
    subtitle: 'Suivi du Canon et de la Continuité',
    characters: 'Personnages',
    locations: 'Lieux',
    factions: 'Factions',
    timeline: 'Chronologie',
    notes: 'Notes',
    recap: 'Résumé',
    noData: 'Aucune donnée indexée.',
    search: "Rechercher dans l'archive...",
    page: 'Page',
    indexedUpTo: 'Index Prêt (p.{page})',
    indexInactive: 'Index Inactif',
    indexReady: 'Index Prêt',
    indexing: 'Indexation {range}...',
    noMatch: "Rien dans l'archive ne correspond à votre recherche.",
  },
  aiFailure: {
    dailyLimit: 'Le quota quotidien de requêtes IA est épuisé. Il se renouvelle demain.',
    unavailable: "Le service d'IA est indisponible pour le moment. Réessayez plus tard.",
    connection: "Le service d'IA est injoignable. Vérifiez votre connexion et réessayez.",
    signIn: 'Connectez-vous pour utiliser les compagnons IA.',
    empty: "Le service d'IA a répondu sans contenu. Réessayez.",
    unreadable: "Le service d'IA a répondu, mais sa réponse n'a pas pu être lue. Réessayez.",
    tryAgain: 'Réessayer',
  },
  cartographer: {
    title: 'Le Cartographe',
    subtitle: 'Topographie Narrative',
    generating: 'Cartographie du paysage narratif...',
    noContext: 'Aucun contexte textuel disponible pour la cartographie.',
    refresh: 'Actualiser la Carte',
    nodes: 'Nœuds',
    edges: 'Liens',
    cut: 'Trop grande pour être dessinée en entier : les {nodes} nœuds les plus importants sur {totalNodes} et {edges} liens sur {totalEdges} sont affichés.',
  },
  saveFailure: {
    map: 'La carte n’a pas pu être enregistrée : {reason}. Elle est conservée tant que le livre est ouvert.',
    archive: 'L’index de l’Archiviste n’a pas pu être enregistré : {reason}. Il est conservé tant que le livre est ouvert.',
    diskFull: 'le disque est plein',
    diskReadOnly: 'le disque est en lecture seule',
  },
  settings: {
    title: 'Préférences',
    subtitle: 'Adaptez votre environnement de lecture',
    appearance: 'Apparence',
    darkMode: 'Mode Sombre',
    darkModeEnabled: 'Activé',
    darkModeDisabled: 'Désactivé',
    refreshRate: 'Taux de Rafraîchissement',
    visualFidelity: 'Fidélité Visuelle',
    targetFrameRate: "Fréquence d'Images Cible",
    aiFeatures: 'Fonctions IA',
    aiEnabled: 'IA Activée',
    neuralEngine: 'Moteur Neuronal',
    online: 'En Ligne',
    offline: 'Hors Ligne',
    alchemistLanguage: "Langue de l'Alchimiste",
    outputLanguage: 'Langue de Réponse',
    about: 'À Propos',
    version: 'Version',
  },
  reader: {
    library: 'Bibliothèque',
    tools: 'Outils',
    alchemist: 'Alchimiste',
    archivist: 'Archiviste',
    cartographer: 'Cartographe',
    settings: 'Paramètres',
    zoomIn: 'Zoom Avant',
    zoomOut: 'Zoom Arrière',
    resetZoom: 'Réinitialiser le Zoom',
    fullscreen: 'Plein Écran',
    exitFullscreen: 'Quitter le Plein Écran',
    previousPage: 'Page Précédente',
    nextPage: 'Page Suivante',
    passwordTitle: 'Mot de Passe Requis',
    passwordPrompt: 'Ce PDF est protégé. Saisissez son mot de passe pour l’ouvrir.',
    passwordWrong: 'Ce mot de passe est incorrect. Réessayez.',
    passwordLabel: 'Mot de passe',
    passwordOpen: 'Ouvrir',
    passwordCancel: 'Annuler',
    passwordProtected: 'Ce PDF est protégé par un mot de passe.',
    pageDrawing: 'Affichage de cette page…',
    pageNotDrawn: 'Cette page n’a pas pu être affichée.',
  },
};

const arabic: TranslationTable = {
  backToLibrary: 'العودة للمكتبة',
  loading: 'جاري التحميل...',
  library: {
    title: 'Lectern',
    subtitle: 'مساحة منتقاة لمخطوطاتك الرقمية ورواياتك المصوّرة، معزّزة بالذكاء الاصطناعي.',
    privateCollection: 'مجموعة خاصة',
    importMaterial: 'استيراد مادة',
    emptyTitle: 'رفوفك فارغة',
    emptySubtitle: 'اسحب الملفات وأفلتها لبدء مجموعتك',
    account: 'الحساب',
    signedInAs: 'تم تسجيل الدخول باسم',
    currentPlan: 'الخطة الحالية',
    vaultUsage: 'استخدام الخزنة',
    manageVault: 'إدارة الخزنة',
    signOut: 'تسجيل الخروج',
    releaseToArchive: 'أفلِت للأرشفة',
    uploadToCloud: 'الرفع إلى الخزنة السحابية',
    removeFromArchive: 'إزالة من الأرشيف',
    confirmRemove: 'اضغط مرة أخرى لإزالة هذا الكتاب',
  },
  alchemist: {
    title: 'الخيميائي',
    working: 'الخيميائيين شغّالين...',
    sketching: 'الخيميائي يرسم...',
    signature: '— الخيميائي',
    sketch: 'رسم تخطيطي',
    couldNot: 'الخيميائي ما قدر يعالج هالطلب.',
    sketchTooLarge: 'هالرسم أكبر من إنه ينرسم: فيه أكثر من {limit} خطوة.',
  },
  inquisitor: {
    title: 'المحقق',
    button: 'المحقق',
    findings: 'نتائج المحقق',
    couldNot: 'المحقق ما قدر يتحقق من هالادعاء.',
    verifying: 'المحقق يتحقق...',
  },
  archivist: {
    title: 'أمين الأرشيف',
    subtitle: 'متتبّع الأصول والاستمرارية',
    characters: 'الشخصيات',
    locations: 'الأماكن',
    factions: 'الفصائل',
    timeline: 'الخط الزمني',
    notes: 'الملاحظات',
    recap: 'الخلاصة',
    noData: 'ما في بيانات مفهرسة بعد.',
    search: 'ابحث في الأرشيف...',
    page: 'صفحة',
    indexedUpTo: 'الفهرس جاهز (ص.{page})',
    indexInactive: 'الفهرس غير نشط',
    indexReady: 'الفهرس جاهز',
    indexing: 'جاري الفهرسة {range}...',
    noMatch: 'ما في شي في الأرشيف يطابق بحثك.',
  },
  aiFailure: {
    dailyLimit: 'خلصت حصتك اليومية من طلبات الذكاء الاصطناعي. تتجدد بكرة.',
    unavailable: 'خدمة الذكاء الاصطناعي مو متاحة الحين. حاول مرة ثانية بعدين.',
    connection: 'ما قدرنا نوصل لخدمة الذكاء الاصطناعي. تأكد من اتصالك وحاول مرة ثانية.',
    signIn: 'سجّل دخولك عشان تستخدم رفقاء الذكاء الاصطناعي.',
    empty: 'خدمة الذكاء الاصطناعي ردّت بدون أي محتوى. حاول مرة ثانية.',
    unreadable: 'خدمة الذكاء الاصطناعي ردّت، بس ما قدرنا نقرأ ردها. حاول مرة ثانية.',
    tryAgain: 'حاول مرة ثانية',
  },
  cartographer: {
    title: 'الرسّام',
    subtitle: 'التضاريس السردية',
    generating: 'جاري رسم المشهد السردي...',
    noContext: 'ما في نص متاح للرسم.',
    refresh: 'تحديث الخريطة',
    nodes: 'العُقد',
    edges: 'الروابط',
    cut: 'الخريطة أكبر من أن تُرسم كاملة: تظهر أهم {nodes} عقدة من {totalNodes} و{edges} رابطًا من {totalEdges}.',
  },
  saveFailure: {
    map: 'تعذّر حفظ الخريطة: {reason}. تبقى محفوظة ما دام الكتاب مفتوحًا.',
    archive: 'تعذّر حفظ فهرس أمين الأرشيف: {reason}. يبقى محفوظًا ما دام الكتاب مفتوحًا.',
    diskFull: 'القرص ممتلئ',
    diskReadOnly: 'القرص للقراءة فقط',
  },
  settings: {
    title: 'التفضيلات',
    subtitle: 'خصّص بيئة القراءة الخاصة بك',
    appearance: 'المظهر',
    darkMode: 'الوضع الداكن',
    darkModeEnabled: 'مفعّل',
    darkModeDisabled: 'معطّل',
    refreshRate: 'معدل التحديث',
    visualFidelity: 'الدقة البصرية',
    targetFrameRate: 'معدل الإطارات المستهدف',
    aiFeatures: 'ميزات الذكاء الاصطناعي',
    aiEnabled: 'الذكاء الاصطناعي مفعّل',
    neuralEngine: 'المحرك العصبي',
    online: 'متصل',
    offline: 'غير متصل',
    alchemistLanguage: 'لغة الخيميائي',
    outputLanguage: 'لغة الإخراج',
    about: 'حول',
    version: 'الإصدار',
  },
  reader: {
    library: 'المكتبة',
    tools: 'الأدوات',
    alchemist: 'الخيميائي',
    archivist: 'أمين الأرشيف',
    cartographer: 'الرسّام',
    settings: 'الإعدادات',
    zoomIn: 'تكبير',
    zoomOut: 'تصغير',
    resetZoom: 'إعادة ضبط التكبير',
    fullscreen: 'ملء الشاشة',
    exitFullscreen: 'الخروج من ملء الشاشة',
    previousPage: 'الصفحة السابقة',
    nextPage: 'الصفحة التالية',
    passwordTitle: 'كلمة المرور مطلوبة',
    passwordPrompt: 'ملف PDF هذا محمي. أدخل كلمة المرور لفتحه.',
    passwordWrong: 'كلمة المرور غير صحيحة. حاول مرة أخرى.',
    passwordLabel: 'كلمة المرور',
    passwordOpen: 'فتح',
    passwordCancel: 'إلغاء',
    passwordProtected: 'ملف PDF هذا محمي بكلمة مرور.',
    pageDrawing: 'جارٍ رسم هذه الصفحة…',
    pageNotDrawn: 'تعذّر رسم هذه الصفحة.',
  },
};

/** The four tables, keyed by the language values that the preferences panel offers. */
export const translations: Readonly<Record<'English' | 'Español' | 'Français' | 'عربي', TranslationTable>> = {
  English: english,
  Español: spanish,
  Français: french,
  عربي: arabic,
};

// Exact, case-sensitive language values; anything else falls back to English.
const TABLE_FOR_LANGUAGE: Readonly<Record<string, keyof typeof translations>> = {
  English: 'English',
  Arabic: 'عربي',
  'Saudi Arabic': 'عربي',
  Spanish: 'Español',
  French: 'Français',
  عربي: 'عربي',
  Español: 'Español',
  Français: 'Français',
};

/** The table for a language value; never fails. */
export function getTranslations(language: string): TranslationTable {
  const key = Object.prototype.hasOwnProperty.call(TABLE_FOR_LANGUAGE, language) ? TABLE_FOR_LANGUAGE[language] : 'English';
  return translations[key];
}
